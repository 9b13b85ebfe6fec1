/*
 * Builds a reply's token stream in the byte buffer b_. Tokens with a length prefix (ERROR/INFO,
 * ENVCHANGE, LOGINACK) reserve two bytes, write their body and then patch in the body's size.
 * doneToken records where each DONE status word sits in dones_, and sendSome and finish use those
 * offsets to set or clear the MORE bit once it is known whether more tokens follow. lastWasDone_
 * records whether the stream already ends in a DONE, so finish appends one only when it does not.
 */
#include "protocol/token_writer.h"

namespace standin::tds {

namespace {

// COLMETADATA flags: fNullable 0x01, usUpdateable "unknown" 0x08,
// fIdentity 0x10, fComputed 0x20.
uint16_t columnFlags(const ResultColumn &c) {
  // usUpdateable is always reported as unknown; for example, a nullable identity column gives
  // 0x0008 | 0x0001 | 0x0010 = 0x0019.
  return (uint16_t)(0x0008 | (c.nullable ? 0x0001 : 0) | (c.identity ? 0x0010 : 0) | (c.computed ? 0x0020 : 0));
}

}  // namespace

void TokenWriter::putBVarchar(const std::string &utf8) {
  std::string u = utf8ToUtf16(utf8);
  // 510 bytes are 255 UTF-16 units, the largest count the single length byte can hold; the count
  // written is in units, so bytes / 2.
  if (u.size() > 510) u.resize(510);
  put8((uint8_t)(u.size() / 2));
  b_.insert(b_.end(), u.begin(), u.end());
}

void TokenWriter::putUsVarchar(const std::string &utf8) {
  std::string u = utf8ToUtf16(utf8);
  // Capping at 65534 bytes keeps the byte count even and the unit count, at most 32767, within the
  // 16-bit field.
  if (u.size() > 65534) u.resize(65534);
  put16((uint16_t)(u.size() / 2));
  b_.insert(b_.end(), u.begin(), u.end());
}

void TokenWriter::putCollation() {
  uint8_t c[5] = {0x04, 0x08, (uint8_t)(caseSensitive_ ? 0xC0 : 0xD0), 0x00, 0x00};
  b_.insert(b_.end(), c, c + 5);
}

// Sends what the stream holds so far. The DONE tokens in it are followed by
// more now, so each gets its MORE bit before it goes.
void TokenWriter::sendSome() {
  if (sendFailed_) return;
  // These offsets index b_ as it is now; send_ takes bytes off its front, so they are cleared
  // rather than kept to patch the wrong bytes later.
  for (size_t at : dones_) b_[at] |= done::More;
  dones_.clear();
  sendFailed_ = !send_(b_);  // a client gone: the rest is dropped here, the engine notices at its next check
  if (sendFailed_) b_.clear();
}

void TokenWriter::rows(const std::vector<ResultColumn> &cols, const std::vector<Row> &rows) {
  lastWasDone_ = false;
  put8(token::ColMetadata);
  put16((uint16_t)cols.size());
  for (size_t i = 0; i < cols.size(); i++) {
    // The user type field is 4 bytes from TDS 7.2 on and 2 bytes before it.
    if (tds72_)
      put32(0);
    else
      put16(0);
    put16(columnFlags(cols[i]));
    putTypeInfo(cols[i].type);
    putBVarchar(cols[i].name);
  }
  for (auto &row : rows) {
    put8(token::Row);
    // Values are matched to columns by position, so each row needs at least cols.size() values.
    for (size_t i = 0; i < cols.size(); i++) putValue(cols[i].type, row[i]);
  }
}

void TokenWriter::returnValue(uint16_t ordinal, const std::string &name, const TypeSpec &t, const Value &v) {
  lastWasDone_ = false;
  put8(token::ReturnValue);
  put16(ordinal);
  putBVarchar(name);
  put8(0x01);  // status: an output parameter
  if (tds72_)
    put32(0);
  else
    put16(0);
  // 0x0009 is the same pair of bits that columnFlags gives a nullable column.
  put16(0x0009);  // flags: nullable, updatable unknown
  // column is false, so a text or ntext type adds no table name here.
  putTypeInfo(t, false);
  putValue(t, v);
}

void TokenWriter::doneToken(uint8_t token, uint16_t status, uint16_t command, uint64_t rows) {
  put8(token);
  // The offset is taken after the token byte, so it points at the status word's low byte, which is
  // where done::More is set or cleared.
  dones_.push_back(b_.size());
  put16(status);
  put16(command);
  if (tds72_)
    put64(rows);
  else
    put32((uint32_t)rows);
  lastWasDone_ = true;
}

void TokenWriter::done(bool count, bool error, uint16_t command, uint64_t rows) {
  uint16_t status = (count ? done::Count : 0) | (error ? done::Error : 0);
  // A row count is written only when count is set; inProc_ selects DONEINPROC in place of DONE.
  doneToken(inProc_ ? token::DoneInProc : token::Done, status, command, count ? rows : 0);
}

void TokenWriter::plainDone(uint16_t status) {
  doneToken(token::Done, status, 0, 0);
}

void TokenWriter::message(const SqlError &e, bool isError) {
  lastWasDone_ = false;
  put8(isError ? token::Error : token::Info);
  size_t lenAt = b_.size();
  put16(0);
  put32((uint32_t)e.number);
  put8((uint8_t)e.state);
  put8((uint8_t)e.severity);
  putUsVarchar(e.message);
  putBVarchar(server_);
  putBVarchar("");
  if (tds72_)
    put32((uint32_t)e.line);
  else
    put16((uint16_t)e.line);
  // The length covers everything after the two-byte field itself: the number, state, severity,
  // message, server, empty procedure name and line.
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::envChange(uint8_t type, const std::string &newValue, const std::string &oldValue) {
  lastWasDone_ = false;
  put8(token::EnvChange);
  size_t lenAt = b_.size();
  put16(0);
  put8(type);
  putBVarchar(newValue);
  putBVarchar(oldValue);
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::collation() {
  put8(token::EnvChange);
  // 8 is the type byte, the new value's length byte, its 5 collation bytes and an empty old value
  // of 1 byte.
  put16(8);
  put8(env::Collation);
  put8(5);
  putCollation();
  put8(0);
}

void TokenWriter::databaseChanged(const std::string &from, const std::string &to) {
  envChange(env::Database, to, from);
}

// The transaction descriptor's ENVCHANGE types came with TDS 7.2; an older
// client keeps no descriptor and gets none.
void TokenWriter::transactionChanged(int type, uint64_t oldId, uint64_t newId) {
  if (!tds72_) return;
  lastWasDone_ = false;
  put8(token::EnvChange);
  // 11 is the type byte plus a 1-byte length with an 8-byte id on one side and an empty value of 1
  // byte on the other; a begin puts the new id first, any other type puts the old id second.
  put16(11);
  put8((uint8_t)type);
  if (type == env::BeginTransaction) {
    put8(8);
    put64(newId);
    put8(0);
  } else {
    put8(0);
    put8(8);
    put64(oldId);
  }
}

void TokenWriter::loginAck(uint32_t v, const ServerVersion &server) {
  put8(token::LoginAck);
  size_t lenAt = b_.size();
  put16(0);
  put8(1);  // interface: T-SQL
  // Unlike the little-endian put helpers, the TDS version is written most significant byte first.
  put8(v >> 24);
  put8((v >> 16) & 0xFF);
  put8((v >> 8) & 0xFF);
  put8(v & 0xFF);
  putBVarchar("Microsoft SQL Server");
  put8(server.major);
  put8(server.minor);
  put8((uint8_t)(server.build >> 8));
  put8((uint8_t)(server.build & 0xFF));
  uint16_t len = (uint16_t)(b_.size() - lenAt - 2);
  b_[lenAt] = len & 0xFF;
  b_[lenAt + 1] = len >> 8;
}

void TokenWriter::returnStatus(int32_t status) {
  lastWasDone_ = false;
  put8(token::ReturnStatus);
  put32((uint32_t)status);
}

const Bytes &TokenWriter::finish(bool procedure) {
  if (procedure) {
    // A DONEPROC always follows here, so every earlier DONE still recorded needs MORE.
    for (size_t at : dones_) b_[at] |= done::More;
    doneToken(token::DoneProc, 0, 0xE0, 0);  // 0xE0: the command of an RPC
  } else if (!lastWasDone_) {
    doneToken(token::Done, 0, 0, 0);
  }
  // With three recorded DONEs, the first two get MORE and the third has it cleared; DONEs already
  // handed to sendSome were dropped from dones_ and are not touched.
  for (size_t i = 0; i < dones_.size(); i++) {
    if (i + 1 < dones_.size())
      b_[dones_[i]] |= done::More;
    else
      b_[dones_[i]] &= (uint8_t)~done::More;
  }
  return b_;
}

}  // namespace standin::tds
