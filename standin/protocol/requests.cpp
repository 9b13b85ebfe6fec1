#include "protocol/requests.h"

#include <cctype>

#include "protocol/param_values.h"
#include "protocol/reader.h"

namespace standin::tds {

PreloginRequest parsePrelogin(const Bytes &request) {
  constexpr uint8_t kEncryption = 0x01;
  Reader r(request);
  PreloginRequest p;
  while (true) {
    uint8_t token = r.u8();
    if (token == 0xFF) break;
    uint16_t off = (uint16_t)((r.u8() << 8) | r.u8());
    uint16_t len = (uint16_t)((r.u8() << 8) | r.u8());
    if ((size_t)off + len > request.size()) throw ProtocolError{"PRELOGIN option out of range"};
    if (token == kEncryption) {
      if (len < 1) throw ProtocolError{"PRELOGIN ENCRYPTION option is empty"};
      p.hasEncryption = true;
      p.encryption = request[off];
    }
  }
  return p;
}

Bytes preloginReply(const ServerVersion &server, uint8_t encryption) {
  // the options, VERSION (6 bytes at 11) and ENCRYPTION (1 byte at 17), then their values
  Bytes b = {0x00, 0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00,
             0x01, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, encryption};
  // VERSION: major, minor, the build big-endian, sub-build 0
  b[11] = server.major;
  b[12] = server.minor;
  b[13] = (uint8_t)(server.build >> 8);
  b[14] = (uint8_t)(server.build & 0xFF);
  return b;
}

uint32_t agreedTdsVersion(uint32_t client, uint32_t server) {
  uint32_t v = client < server ? client : server;
  return v < 0x71000000 ? 0x71000001 : v;
}

bool atLeast72(uint32_t v) {
  return (v >> 24) >= 0x72;
}

LoginRequest parseLogin7(const Bytes &p) {
  Reader r(p);
  r.need(94);
  LoginRequest l;
  uint32_t length = r.u32();
  if (length < 94 || length > p.size()) throw ProtocolError{"bad LOGIN7 length"};
  l.tdsVersion = r.u32();
  l.packetSize = r.u32();
  auto field = [&](size_t at, bool password = false) {
    Reader f(p, at);
    uint16_t ib = f.u16(), cch = f.u16();
    if ((size_t)ib + (size_t)cch * 2 > length) throw ProtocolError{"LOGIN7 field out of range"};
    if (cch == 0) return std::string();
    Bytes raw(p.begin() + ib, p.begin() + ib + cch * 2);
    if (password)
      for (auto &b : raw) {
        b ^= 0xA5;
        b = (uint8_t)((b << 4) | (b >> 4));
      }
    return utf16ToUtf8(raw.data(), raw.size());
  };
  l.hostName = field(36);
  l.userName = field(40);
  l.password = field(44, true);
  l.appName = field(48);
  l.serverName = field(52);
  l.database = field(68);
  size_t nul = l.serverName.find('\0');
  if (nul != std::string::npos) l.serverName.resize(nul);
  return l;
}

std::string parseSqlBatch(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  size_t n = r.left();
  if (n % 2) throw ProtocolError{"odd SQL batch length"};
  return utf16ToUtf8(r.take(n), n);
}

// One RPC of a request, up to the batch flag that separates it from the
// next (0xFF from TDS 7.2 on, 0x80 before), which is read off; `more` tells
// whether one was found.
static RpcRequest parseOneRpc(Reader &r, bool tds72, bool &more) {
  const uint8_t batchFlag = tds72 ? 0xFF : 0x80;
  more = false;
  RpcRequest req;
  uint16_t nameLen = r.u16();
  if (nameLen == 0xFFFF) {
    req.procId = r.u16();
    static const char *names[] = {"",
                                  "sp_cursor",
                                  "sp_cursoropen",
                                  "sp_cursorprepare",
                                  "sp_cursorexecute",
                                  "sp_cursorprepexec",
                                  "sp_cursorunprepare",
                                  "sp_cursorfetch",
                                  "sp_cursoroption",
                                  "sp_cursorclose",
                                  "sp_executesql",
                                  "sp_prepare",
                                  "sp_execute",
                                  "sp_prepexec",
                                  "sp_prepexecrpc",
                                  "sp_unprepare"};
    req.procName = req.procId < 16 ? names[req.procId] : "";
  } else {
    if (nameLen > 128) throw ProtocolError{"procedure name too long"};
    std::string name = utf16ToUtf8(r.take(nameLen * 2), nameLen * 2);
    for (auto &c : name) c = (char)std::tolower((unsigned char)c);
    req.procName = name;
  }
  r.u16();  // option flags
  while (!r.atEnd()) {
    uint8_t first = r.u8();
    if (first == batchFlag) {
      more = true;
      break;
    }
    uint8_t nameChars = first;
    RpcParam p;
    p.name = utf16ToUtf8(r.take(nameChars * 2), nameChars * 2);
    uint8_t status = r.u8();
    p.output = status & 0x01;
    p.value = readParamValue(r);
    p.isNull = p.value.isNull();
    req.params.push_back(std::move(p));
    if (req.params.size() > 2100) throw ProtocolError{"too many parameters"};
  }
  return req;
}

RpcRequest parseRpc(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  bool more = false;
  return parseOneRpc(r, headers, more);
}

std::vector<RpcRequest> parseRpcBatch(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  std::vector<RpcRequest> all;
  bool more = true;
  while (more && !(all.size() > 0 && r.atEnd())) {  // a flag may also end the request
    all.push_back(parseOneRpc(r, headers, more));
    if (all.size() > 10000) throw ProtocolError{"too many RPCs in one request"};
  }
  return all;
}

TmRequest parseTm(const Bytes &payload, bool headers) {
  Reader r(payload);
  if (headers) skipAllHeaders(r);
  TmRequest t;
  t.type = r.u16();
  // names are B_VARCHAR-like but counted in bytes
  auto name = [&] {
    uint8_t n = r.u8();
    return utf16ToUtf8(r.take(n), n);
  };
  if (t.type == txn::Begin) {
    r.u8();  // isolation level
    t.name = name();
  } else if (t.type == txn::Commit || t.type == txn::Rollback) {
    t.name = name();
    if (!r.atEnd()) {
      uint8_t flags = r.u8();
      t.beginNext = flags & 0x01;
      if (t.beginNext && !r.atEnd()) {
        r.u8();
        name();
      }
    }
  } else if (t.type == txn::Save) {
    t.name = name();
  }
  return t;
}

}  // namespace standin::tds
