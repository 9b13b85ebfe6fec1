// A TCP relay on loopback that records every byte a client sends to the
// server, so that a test can look at what crosses the wire: the login's
// password as LOGIN7 carries it, a batch's text.
// As a program: node relay.js TARGET_PORT RECORD_FILE
//   prints "relay on 127.0.0.1:PORT" and appends the client's bytes to the file.
'use strict';
const fs = require('fs');
const net = require('net');

// Starts relaying to 127.0.0.1:targetPort; resolves with { port, sent(), close() }.
function startRelay(targetPort, onData = () => {}) {
  return new Promise((resolve) => {
    const chunks = [];
    const sockets = new Set();
    const server = net.createServer((client) => {
      const upstream = net.connect(targetPort, '127.0.0.1');
      sockets.add(client);
      sockets.add(upstream);
      client.on('data', (d) => {
        chunks.push(d);
        onData(d);
        upstream.write(d);
      });
      upstream.on('data', (d) => client.write(d));
      const end = () => {
        client.destroy();
        upstream.destroy();
      };
      client.on('close', end);
      upstream.on('close', end);
      client.on('error', end);
      upstream.on('error', end);
    });
    server.listen(0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        sent: () => Buffer.concat(chunks),
        close: () => {
          for (const s of sockets) s.destroy();
          server.close();
        },
      });
    });
  });
}

// The password as LOGIN7 carries it in clear: UTF-16LE, each byte's nibbles
// swapped and XORed with 0xA5.
function loginPasswordBytes(password) {
  return Buffer.from(Buffer.from(password, 'utf16le').map((b) => (((b << 4) | (b >> 4)) & 0xff) ^ 0xa5));
}

module.exports = { startRelay, loginPasswordBytes };

if (require.main === module) {
  const [target, file] = process.argv.slice(2);
  if (process.argv[2] === '--password-bytes') {
    process.stdout.write(loginPasswordBytes(process.argv[3]).toString('hex') + '\n');
  } else {
    fs.writeFileSync(file, '');
    startRelay(Number(target), (d) => fs.appendFileSync(file, d)).then((r) => {
      console.log(`relay on 127.0.0.1:${r.port}`);
    });
  }
}
