// The stand-in's cases through tedious, a TDS client written independently of
// FreeTDS: every conformance file (as the ODBC runner reads them), then a
// table of protocol cases that ODBC does not reach the same way (named and
// output parameters, sp_prepare, transaction-manager requests, cancel,
// connection reset, TDS 7.1).
// usage: node tedious_cases.js STANDIN_BINARY CONFORMANCE_DIR
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const { Connection, Request, TYPES } = require('tedious');
const { startRelay, loginPasswordBytes } = require('./relay');

const [binary, conformanceDir] = process.argv.slice(2);
const password = 'Tedi0us!' + process.pid;

function startServer(options) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['--port', '0', ...options], {
      env: { ...process.env, STANDIN_SA_PASSWORD: password },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve({ child, port: Number(m[1]), stderr: () => err });
    });
    child.on('exit', (code) => reject(new Error(`stand-in exited (${code}): ${err}`)));
  });
}

// encrypt true: tedious asks for TLS (ENCRYPT_ON), which SQL Server's
// default answers by encrypting the whole session; false: it says it cannot.
function connect(port, tdsVersion = '7_4', encrypt = true, database = 'master') {
  return new Promise((resolve, reject) => {
    const conn = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: 'sa', password } },
      options: {
        port, encrypt, trustServerCertificate: true, serverName: 'localhost', database, tdsVersion, requestTimeout: 60000, useUTC: true,
      },
    });
    conn.on('error', () => {});
    conn.connect((err) => (err ? reject(err) : resolve(conn)));
  });
}

// Runs a request; resolves with { err, sets: [{ columns, rows }], returns }.
function run(conn, request, how = 'execSqlBatch', ...args) {
  return new Promise((resolve) => {
    const result = { sets: [], returns: {} };
    const r = request instanceof Request ? request : new Request(request, (err) => { result.err = err; resolve(result); });
    if (request instanceof Request) request.__done = (err) => { result.err = err; resolve(result); };
    r.on('columnMetadata', (columns) => result.sets.push({ columns, rows: [] }));
    r.on('row', (cells) => result.sets[result.sets.length - 1].rows.push(cells.map((c) => c.value)));
    r.on('returnValue', (name, value) => { result.returns[name] = value; });
    conn[how](r, ...args);
  });
}
function request(sql) {
  const r = new Request(sql, (err) => r.__done(err));
  r.on('error', (err) => r.__done(err));  // tedious's protocol complaints (an unnamed handle, ...)
  return r;
}

function errorsOf(err) {
  if (!err) return [];
  return err.errors ? err.errors : [err];
}

// ---- conformance files -------------------------------------------------------

// Cases as the ODBC runner reads them, with its notation for several
// sessions: "connection NAME [DATABASE]", "disconnect NAME", and cases
// marked "blocked" (still waiting a moment after they were sent; checked
// when their connection is used again); "statement timeout" cases end by a
// one-second request time-out.
function loadCases(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const cases = [];
  let options = [];
  let connection = 'main';
  const databases = {};
  for (let i = 0; i < lines.length; i++) {
    let l = lines[i];
    if (l.startsWith('# options:')) options = l.slice(10).split(' ').filter(Boolean);
    const words = l.split(' ').filter(Boolean);
    if (words[0] === 'connection' && words.length >= 2) {
      connection = words[1];
      if (words.length >= 3) databases[connection] = words[2];
      continue;
    }
    if (words[0] === 'disconnect' && words.length === 2) {
      cases.push({ line: i + 1, kind: 'disconnect', connection: words[1] });
      continue;
    }
    const blocked = l.startsWith('blocked ');
    if (blocked) l = l.slice(8);
    if (!(l.startsWith('statement ') || l.startsWith('query'))) continue;
    const head = l.split(' ').filter(Boolean);
    const c = {
      line: i + 1, kind: head[0] === 'query' ? 'query' : head[1], sql: [], rows: [], blocked, connection, database: databases[connection] || 'master',
    };
    if (c.kind === 'error') {
      c.number = Number(head[2]);
      c.text = head.slice(3).join(' ');
    }
    let inRows = false;
    for (i++; i < lines.length && lines[i] !== ''; i++) {
      if (lines[i] === '----') inRows = true;
      else if (inRows) c.rows.push(lines[i]);
      else c.sql.push(lines[i]);
    }
    c.sql = c.sql.join('\r\n');
    cases.push(c);
  }
  return { cases, options };
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// A cell as the ODBC runner prints it; decimals and floats also come back as
// numbers, compared in the line below (tedious reads decimals into doubles).
function cellText(value, meta) {
  if (value === null || value === undefined) return 'NULL';
  const type = meta.type.name;
  if (type === 'Bit' || type === 'BitN') return value ? '1' : '0';
  if (/^(Decimal|Numeric)N?$/.test(type)) return value.toFixed(meta.scale);
  if (/Money/.test(type)) return value.toFixed(4);
  if (/DateTime|Date|Time/.test(type) && value instanceof Date) return temporalText(value, meta);
  return String(value);
}

// date, time(n), datetime2(n), datetimeoffset(n) (in UTC: tedious keeps no
// offset), smalldatetime and datetime as SQL Server prints them; tedious
// gives the digits beyond milliseconds as nanosecondsDelta.
function temporalText(value, meta) {
  const type = meta.type.name;
  const date = `${value.getUTCFullYear()}-${pad(value.getUTCMonth() + 1)}-${pad(value.getUTCDate())}`;
  if (type === 'Date') return date;
  let time = `${pad(value.getUTCHours())}:${pad(value.getUTCMinutes())}:${pad(value.getUTCSeconds())}`;
  if (type === 'DateTimeN' || type === 'DateTime' || type === 'SmallDateTime') {
    if (meta.dataLength === 4 || type === 'SmallDateTime') return `${date} ${time}`;
    return `${date} ${time}.${pad(value.getUTCMilliseconds(), 3)}`;
  }
  const units = value.getUTCMilliseconds() * 10000 + Math.round((value.nanosecondsDelta || 0) * 1e7);
  if (meta.scale > 0) time += '.' + pad(units, 7).slice(0, meta.scale);
  if (type === 'Time') return time;
  return type === 'DateTimeOffset' ? `${date} ${time} +00:00` : `${date} ${time}`;
}

// A datetimeoffset as printed in a conformance file, moved to UTC as
// temporalText prints it.
function inUtc(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(\.\d+)? ([+-])(\d\d):(\d\d)$/.exec(text);
  if (!m) return text;
  const offset = (m[8] === '-' ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10]));
  const t = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) - offset * 60000);
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())} ` +
    `${pad(t.getUTCHours())}:${pad(t.getUTCMinutes())}:${pad(t.getUTCSeconds())}${m[7] || ''} +00:00`;
}

const approximate = (meta) => /^(Decimal|Numeric|Money|Float|Real)/.test(meta.type.name);

// Compares a printed row with the values: exact text, except that decimals
// and floats are numbers here (tedious reads decimals into doubles), checked
// to 15 significant digits and, for decimals, printed with the column's scale.
function sameLine(expected, values, columns) {
  const metas = columns.map((c) => c.metadata || c);
  const got = values.map((v, i) => cellText(v, metas[i]));
  expected = expected.split('|').map((t, i) => (metas[i] && metas[i].type.name === 'DateTimeOffset' ? inUtc(t) : t)).join('|');
  if (got.join('|') === expected) return true;
  const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const pattern = got.map((t, i) => (typeof values[i] === 'number' && approximate(metas[i]) ? '(-?\\d+(?:\\.\\d+)?)' : escape(t)));
  const m = new RegExp('^' + pattern.join('\\|') + '$').exec(expected);
  if (!m) return false;
  let k = 1;
  return values.every((v, i) => {
    if (!(typeof v === 'number' && approximate(metas[i]))) return true;
    const p = m[k++];
    const decimals = (p.split('.')[1] || '').length;
    if (/^(Decimal|Numeric)/.test(metas[i].type.name) && decimals !== metas[i].scale) return false;
    const e = Number(p);
    return Math.abs(e - v) <= Math.abs(e) * 1e-15;
  });
}

// A case's request: its text, and for "statement timeout" a request that
// tedious cancels (with ATTENTION) after one second.
function caseRequest(c) {
  if (c.kind !== 'timeout') return c.sql;
  const r = request(c.sql);
  r.setTimeout(1000);
  return r;
}

// Whether a case's result is what the case expects: [ok, what differs].
function judge(c, res) {
  const errs = errorsOf(res.err);
  if (c.kind === 'timeout') return [!!res.err && res.err.code === 'ETIMEOUT', `expected the time-out, got ${res.err ? res.err.message : 'no error'}`];
  if (c.kind === 'ok') return [errs.length === 0, errs.map((e) => e.message).join('; ')];
  if (c.kind === 'error') {
    const hit = errs.find((e) => e.number === c.number && e.message.includes(c.text));
    return [!!hit, `expected ${c.number} ${c.text}, got ${errs.map((e) => `${e.number} ${e.message}`).join('; ') || 'no error'}`];
  }
  const set = res.sets[0] || { columns: [], rows: [] };
  const ok = errs.length === 0 && set.rows.length === c.rows.length &&
    c.rows.every((line, i) => sameLine(line, set.rows[i], set.columns));
  const got = set.rows.map((r) => r.map((v, i) => cellText(v, set.columns[i])).join('|')).join('\n');
  return [ok, errs.length ? errs.map((e) => e.message).join('; ') : `expected\n${c.rows.join('\n')}\ngot\n${got}`];
}

const settle = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

async function conformanceFile(file, report) {
  const { cases, options } = loadCases(file);
  const server = await startServer(options);
  const conns = {};    // connection name -> tedious connection
  const pending = {};  // connection name -> { name, case, result } of a blocked case
  const collect = async (connection) => {
    const p = pending[connection];
    if (!p) return;
    delete pending[connection];
    const res = await Promise.race([p.result, settle(40000, null)]);
    if (!res) report(p.name, false, 'still waiting');
    else report(p.name, ...judge(p.case, res));
  };
  try {
    for (const c of cases) {
      const name = `${path.basename(file)}:${c.line}`;
      await collect(c.connection);
      if (c.kind === 'disconnect') {
        if (conns[c.connection]) conns[c.connection].close();
        report(name, !!conns[c.connection], 'no such connection');
        delete conns[c.connection];
        continue;
      }
      if (!conns[c.connection]) conns[c.connection] = await connect(server.port, '7_4', true, c.database);
      const result = run(conns[c.connection], caseRequest(c));
      if (c.blocked) {
        const early = await Promise.race([result, settle(500, null)]);
        if (early) report(name, false, `answered without waiting: ${judge(c, early)[1]}`);
        else pending[c.connection] = { name, case: c, result };
        continue;
      }
      report(name, ...judge(c, await result));
    }
    for (const connection of Object.keys(pending)) await collect(connection);
  } finally {
    for (const conn of Object.values(conns)) conn.close();
    server.child.kill();
  }
}

// ---- protocol cases ----------------------------------------------------------

const protocolCases = [
  ['char and varchar go out as CHAR/VARCHAR in code page 936, byte lengths', async (conn) => {
    const r = await run(conn, "select cast(N'中文' as char(6)) c, cast('ab' as varchar(10)) v, cast(N'x' as nchar(2)) n");
    const [c, v, n] = r.sets[0].columns;
    return r.sets[0].rows[0][0] === '中文  ' && c.type.name === 'Char' && c.dataLength === 6 && c.collation.codepage === 'CP936' &&
      v.type.name === 'VarChar' && v.dataLength === 10 && n.type.name === 'NChar' && n.dataLength === 4;
  }],
  ['decimal(28,10) keeps every digit and its type; money is MONEY', async (conn) => {
    const r = await run(conn, "select cast('1234567890.0123456789' as decimal(28,10)) d, cast(12.5 as decimal(10,2)) e, cast(3.25 as money) m");
    const [d, e, m] = r.sets[0].columns;
    return d.type.name === 'DecimalN' && d.precision === 28 && d.scale === 10 && e.precision === 10 && e.scale === 2 &&
      m.type.name === 'MoneyN' && Math.abs(r.sets[0].rows[0][0] - 1234567890.0123456789) < 1e-6;
  }],
  ['isnull(char column, \'\') on NULL is the column\'s blanks', async (conn) => {
    await run(conn, 'create table #l (name char(8)) insert into #l values (null)');
    const r = await run(conn, "select isnull(name, '') from #l");
    return r.sets[0].rows[0][0] === '        ' && r.sets[0].columns[0].type.name === 'Char';
  }],
  ['parameters bind by name in any order', async (conn) => {
    const req = request('sp_executesql');
    req.addParameter('statement', TYPES.NVarChar, 'select @b - @a');
    req.addParameter('params', TYPES.NVarChar, '@a int, @b int');
    req.addParameter('b', TYPES.Int, 10);
    req.addParameter('a', TYPES.Int, 1);
    const r = await run(conn, req, 'callProcedure');
    return !r.err && r.sets[0].rows[0][0] === 9;
  }],
  ['date, time, datetime2, datetimeoffset and uniqueidentifier parameters keep their types', async (conn) => {
    const req = request('select @d, @t, @d2, @o, @g, datalength(@d2), cast(@d2 as varchar(30)), cast(@o as varchar(40)), cast(@t as varchar(20))');
    req.addParameter('d', TYPES.Date, new Date(Date.UTC(2024, 2, 1)));
    req.addParameter('t', TYPES.Time, new Date(Date.UTC(1970, 0, 1, 10, 20, 30, 456)), { scale: 3 });
    req.addParameter('d2', TYPES.DateTime2, new Date(Date.UTC(2024, 2, 1, 10, 20, 30, 456)), { scale: 6 });
    req.addParameter('o', TYPES.DateTimeOffset, new Date(Date.UTC(2024, 2, 1, 2, 20, 30, 456)), { scale: 3 });
    req.addParameter('g', TYPES.UniqueIdentifier, '6f9619ff-8b86-d011-b42d-00c04fc964ff');
    const r = await run(conn, req, 'execSql');
    if (r.err) return false;
    const types = r.sets[0].columns.map((c) => c.type.name).join(',');
    const row = r.sets[0].rows[0];
    return types === 'Date,Time,DateTime2,DateTimeOffset,UniqueIdentifier,IntN,VarChar,VarChar,VarChar' &&
      row[0].toISOString() === '2024-03-01T00:00:00.000Z' && row[2].toISOString() === '2024-03-01T10:20:30.456Z' &&
      row[4] === '6F9619FF-8B86-D011-B42D-00C04FC964FF' && row[5] === 8 &&
      row[6] === '2024-03-01 10:20:30.456000' && row[7] === '2024-03-01 02:20:30.456 +00:00' && row[8] === '10:20:30.456';
  }],
  ['output parameters come back', async (conn) => {
    const req = request('set @o = 6 * 7 set @d = @d * 2');
    req.addOutputParameter('o', TYPES.Int);
    req.addOutputParameter('d', TYPES.Decimal, 1.25, { precision: 10, scale: 2 });
    const r = await run(conn, req, 'execSql');
    return !r.err && r.returns.o === 42 && r.returns.d === 2.5;
  }],
  ['a prepared statement runs through the handle sp_prepare returns', async (conn) => {
    const req = request('select @x + 1');
    req.addParameter('x', TYPES.Int);
    const prepareError = await new Promise((resolve) => {
      req.on('prepared', () => resolve(null));
      req.__done = (err) => { if (err) resolve(err); };
      conn.prepare(req);
    });
    if (prepareError) throw prepareError;
    const got = [];
    for (const x of [41, 99]) {
      const res = await new Promise((resolve) => {
        const out = [];
        req.__done = (err) => resolve({ err, out });
        req.removeAllListeners('row');
        req.on('row', (cells) => out.push(cells[0].value));
        conn.execute(req, { x });
      });
      got.push(res.err ? res.err.message : res.out[0]);
    }
    await new Promise((resolve) => { req.__done = resolve; conn.unprepare(req); });
    return got[0] === 42 && got[1] === 100;
  }],
  ['sp_prepare describes the result before the first execution', async (conn) => {
    await run(conn, 'create table #pm (a int, name nvarchar(20))');
    const req = request('select a, name, a + @x as next from #pm where a > @x');
    req.addParameter('x', TYPES.Int);
    let described = null;
    req.on('columnMetadata', (columns) => { described = columns; });
    const prepareError = await new Promise((resolve) => {
      req.on('prepared', () => resolve(null));
      req.__done = (err) => { if (err) resolve(err); };
      conn.prepare(req);
    });
    if (prepareError) throw prepareError;
    await new Promise((resolve) => { req.__done = resolve; conn.unprepare(req); });
    return described !== null && described.map((c) => c.colName).join() === 'a,name,next' &&
      described[1].type.name === 'NVarChar' && described[1].dataLength === 40;
  }],
  ['SELECT @v = ... counts the rows it assigned from', async (conn) => {
    const counts = [];
    const req = request('declare @v int select @v = n from (select 1 n union all select 2) t select @v');
    req.on('done', (rowCount, more) => counts.push(rowCount));
    const r = await run(conn, req);
    return !r.err && counts.join() === '2,1' && r.sets.length === 1 && r.sets[0].rows[0][0] === 2;
  }],
  ['named begin, save, rollback to the savepoint, commit', async (conn) => {
    await run(conn, 'create table #tm (a int)');
    const tm = (fn, ...args) => new Promise((resolve) => conn[fn]((err) => resolve(err), ...args));
    const errs = [];
    errs.push(await tm('beginTransaction', 'outer_tx'));
    await run(conn, 'insert into #tm values (1)');
    errs.push(await tm('saveTransaction', 'sp1'));
    await run(conn, 'insert into #tm values (2)');
    errs.push(await tm('rollbackTransaction', 'sp1'));
    errs.push(await tm('commitTransaction'));
    const r = await run(conn, 'select count(*), sum(a), @@trancount from #tm');
    return errs.every((e) => !e) && r.sets[0].rows[0].join() === '1,1,0';
  }],
  ['cancel stops a running loop and the statements after it', async (conn) => {
    await run(conn, 'create table #c (a int)');
    const req = request('declare @i int = 0 while @i < 100000000 set @i = @i + 1 insert into #c values (1)');
    const done = run(conn, req, 'execSqlBatch');
    setTimeout(() => conn.cancel(), 300);
    const r = await done;
    const after = await run(conn, 'select count(*) from #c');
    return r.err && r.err.code === 'ECANCEL' && after.sets[0].rows[0][0] === 0;
  }],
  ['cancel during a lock wait is confirmed at once; the transaction stays open', async (conn, port) => {
    const writer = await connect(port);
    try {
      await run(writer, 'create table lw (a int) insert into lw values (1)');
      await run(writer, 'begin tran update lw set a = 2');
      await run(conn, 'begin tran');
      const done = run(conn, request('select a from lw'));
      setTimeout(() => conn.cancel(), 300);
      const started = Date.now();
      const r = await done;
      const elapsed = Date.now() - started;
      const after = await run(conn, 'select @@trancount');
      await run(conn, 'rollback');
      const mine = await run(writer, 'select @@trancount, a from lw');
      return r.err && r.err.code === 'ECANCEL' && elapsed < 3000 && after.sets[0].rows[0][0] === 1 &&
        mine.sets[0].rows[0].join() === '1,2';
    } finally {
      await run(writer, 'if @@trancount > 0 rollback drop table lw');
      writer.close();
    }
  }],
  ['a reset connection loses its temp tables', async (conn) => {
    await run(conn, 'create table #r (a int)');
    await new Promise((resolve) => conn.reset(resolve));
    const r = await run(conn, 'select * from #r');
    return errorsOf(r.err).some((e) => e.number === 208);
  }],
  ['date, time and datetime2 parameters', async (conn) => {
    const req = request('select @d, cast(@t as nvarchar(30)), @dt');
    req.addParameter('d', TYPES.Date, new Date(Date.UTC(2024, 0, 31)));
    req.addParameter('t', TYPES.Time, new Date(Date.UTC(1970, 0, 1, 10, 30, 0)), { scale: 0 });
    req.addParameter('dt', TYPES.DateTime2, new Date(Date.UTC(2024, 1, 29, 23, 59, 58, 500)), { scale: 3 });
    const r = await run(conn, req, 'execSql');
    const row = r.sets[0] && r.sets[0].rows[0];
    return !r.err && row[0].toISOString() === '2024-01-31T00:00:00.000Z' && row[1] === '10:30:00' &&
      row[2].toISOString() === '2024-02-29T23:59:58.500Z';
  }],
  ['an unknown procedure is an error, and the session goes on', async (conn) => {
    const r = await run(conn, request('sp_nosuch'), 'callProcedure');
    const after = await run(conn, 'select 1');
    return errorsOf(r.err).some((e) => e.number === 2812) && after.sets[0].rows[0][0] === 1;
  }],
  ['TDS 7.1: (max) columns go out as ntext and text', async (conn, port) => {
    const old = await connect(port, '7_1');
    try {
      const r = await run(old, "select cast(N'宽' as nvarchar(max)) n, cast('narrow' as varchar(max)) v");
      const [n, v] = r.sets[0].columns;
      const req = request("set @o = N'长' + N'xxx'");
      req.addOutputParameter('o', TYPES.NVarChar, null, { length: 4000 });
      const out = await run(old, req, 'execSql');
      return n.type.name === 'NText' && v.type.name === 'Text' && r.sets[0].rows[0].join() === '宽,narrow' &&
        !out.err && out.returns.o === '长xxx';
    } finally {
      old.close();
    }
  }],
];

// ---- encryption ---------------------------------------------------------------

// Each --encrypt setting against tedious with and without encryption, through
// a relay that records what the client sends: whether the login succeeds,
// and whether the password and a batch's text cross the wire in clear.
const encryptionCases = [
  // server options, client encrypt, connects (or the error expected), password in clear, text in clear
  [['--encrypt', 'off'], false, true, true, true],
  [['--encrypt', 'off'], true, true, true, true],  // tedious goes on in clear when the server cannot encrypt
  [['--encrypt', 'login'], false, true, true, true],
  [['--encrypt', 'login'], true, true, false, false],
  [['--encrypt', 'on'], false, /Server requires encryption/, null, null],
  [['--encrypt', 'on'], true, true, false, false],
  [['--encrypt', 'required'], false, /Server requires encryption/, null, null],
  [['--encrypt', 'required'], true, true, false, false],
  // Node asks for TLS 1.2 at least: a server that offers only 1.0 cannot agree with it
  [['--tls-max', '1.0'], true, /TLS|SSL|socket|secure/i, null, null],
  [['--tls-max', '1.1'], true, /TLS|SSL|socket|secure/i, null, null],
  [['--tls-max', '1.2'], true, true, false, false],
];

async function encryptionCase([options, encrypt, expect, passwordSeen, textSeen], report) {
  const name = `${options.join(' ')} / tedious encrypt ${encrypt}`;
  const server = await startServer(options);
  const relay = await startRelay(server.port);
  try {
    let conn;
    let error;
    try {
      conn = await connect(relay.port, '7_4', encrypt);
    } catch (e) {
      error = e;
    }
    if (expect !== true) {
      report(name, !!error && expect.test(error.message), error ? `error: ${error.message}` : 'it logged in');
      return;
    }
    if (error) {
      report(name, false, `login failed: ${error.message}`);
      return;
    }
    const r = await run(conn, "select N'wire-marker' as m");
    conn.close();
    const sent = relay.sent();
    const pw = sent.includes(loginPasswordBytes(password));
    const text = sent.includes(Buffer.from('wire-marker', 'utf16le'));
    report(name, !r.err && r.sets[0].rows[0][0] === 'wire-marker' && pw === passwordSeen && text === textSeen,
      `query error ${r.err && r.err.message}; password in clear ${pw} (expected ${passwordSeen}); ` +
      `text in clear ${text} (expected ${textSeen})`);
  } finally {
    relay.close();
    server.child.kill();
  }
}

async function main() {
  let passed = 0;
  let failed = 0;
  const report = (name, ok, detail) => {
    if (ok) passed++;
    else {
      failed++;
      console.log(`FAILED ${name}\n  ${String(detail).replace(/\n/g, '\n  ')}`);
    }
  };
  for (const f of fs.readdirSync(conformanceDir).filter((n) => n.endsWith('.test')).sort()) {
    try {
      await conformanceFile(path.join(conformanceDir, f), report);
    } catch (e) {
      report(f, false, e.stack);
    }
  }
  for (const c of encryptionCases) {
    try {
      await encryptionCase(c, report);
    } catch (e) {
      report(`${c[0].join(' ')} / tedious encrypt ${c[1]}`, false, e.stack);
    }
  }
  const server = await startServer([]);
  try {
    for (const [name, fn] of protocolCases) {
      const conn = await connect(server.port);
      try {
        // a server that hangs up or never answers fails the case, not the run
        let timer;
        const hang = new Promise((resolve) => { timer = setTimeout(() => resolve('no answer in 20 s'), 20000); });
        const closed = new Promise((resolve) => conn.on('end', () => resolve('the server closed the connection')));
        const outcome = await Promise.race([fn(conn, server.port), hang, closed]);
        clearTimeout(timer);
        report(name, outcome === true, typeof outcome === 'string' ? outcome : 'the reply differs from SQL Server\'s');
      } catch (e) {
        report(name, false, e.stack);
      } finally {
        conn.close();
      }
    }
  } finally {
    server.child.kill();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log(e.stack);
  process.exit(1);
});
