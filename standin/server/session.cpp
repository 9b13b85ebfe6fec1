#include "server/session.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>

#include "sql/parser.h"

namespace standin {

using tds::Bytes;

namespace {

constexpr size_t kMaxLoginMessage = 64 * 1024;
constexpr size_t kMaxMessage = 64 * 1024 * 1024;

void logError(int spid, const std::string &what) {
  std::fprintf(stderr, "standin: session %d: %s\n", spid, what.c_str());
}

// Compares in time that depends on the length only, not on where they differ.
bool sameSecret(const std::string &given, const std::string &secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); i++) diff |= (unsigned char)(given[i] ^ secret[i]);
  return diff == 0;
}

// Keeps the columns of the first result a statement returns; rows,
// messages and counts are dropped.
class ColumnsSink : public ResultSink {
 public:
  std::vector<ResultColumn> columns;
  bool found = false;
  bool failed = false;
  void rows(const std::vector<ResultColumn> &c, const std::vector<Row> &) override {
    if (!found) columns = c;
    found = true;
  }
  void done(bool, bool error, uint16_t, uint64_t) override { failed = failed || error; }
  void message(const SqlError &, bool isError) override { failed = failed || isError; }
  void databaseChanged(const std::string &, const std::string &) override {}
  void transactionChanged(int, uint64_t, uint64_t) override {}
};

}  // namespace

Session::Session(ServerContext &ctx, const std::string &saPassword, const TlsContext &tls, int fd, int spid,
                 SessionLimits limits, std::function<void(Engine *)> publish)
    : ctx_(ctx),
      password_(saPassword),
      tls_(tls),
      fd_(fd),
      transport_(fd),
      spid_(spid),
      limits_(limits),
      publish_(std::move(publish)) {}

Session::~Session() {
  setEngine(nullptr);
}  // rolls back an open transaction

void Session::setEngine(std::unique_ptr<Engine> engine) {
  publish_(nullptr);
  engine_ = std::move(engine);  // the old one, if any, rolls back here
  if (engine_) publish_(engine_.get());
}

std::unique_ptr<Engine> Session::newEngine(SqlError &error) {
  auto e = std::make_unique<Engine>(ctx_, spid_);
  if (!e->open(loginDatabase_, error)) return nullptr;
  // a client that has gone away cancels its work as ATTENTION does
  Transport *t = &transport_;
  e->setCancelCheck([t] { return t->attentionOrGone(); });
  return e;
}

bool Session::send(const Bytes &payload) {
  return tds::writeMessage(transport_, tds::Reply, payload, packetSize_, (uint16_t)spid_);
}

tds::TokenWriter Session::writer(bool procedure) {
  return tds::TokenWriter(tdsVersion_, ctx_.serverName, procedure, ctx_.catalog->caseSensitive());
}

void Session::setReadTimeout(int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool Session::readRequest(uint8_t &type, Bytes &msg, uint8_t &status) {
  if (engine_) {
    if (!transport_.waitForData()) return false;
  }
  return tds::readMessage(transport_, type, msg, engine_ ? kMaxMessage : kMaxLoginMessage, status);
}

void Session::run() {
  setReadTimeout(limits_.readTimeoutSeconds);
  try {
    while (true) {
      uint8_t type = 0, status = 0;
      Bytes msg;
      if (!readRequest(type, msg, status)) break;
      if (!(engine_ ? request(type, status, msg) : beforeLogin(type, msg))) break;
    }
  } catch (const tds::ProtocolError &e) {
    // malformed input: this connection ends, the server goes on
    logError(spid_, "malformed message: " + e.what + "; connection closed");
  } catch (const ConnectionDropped &) {
    // the configured fault: the connection goes away as a lost network would
  } catch (const ConnectionStalled &) {
    // the configured fault: nothing more is answered; what the client sends
    // (a cancel, say) is read and ignored until it closes the connection
    waitForClose();
  } catch (const std::exception &e) {
    logError(spid_, std::string("internal error: ") + e.what() + "; connection closed");
  }
}

// Before the login: PRELOGIN, then LOGIN7 (in TLS where the server or the
// client wants it). Anything else, TDS 5.0 logins included, closes the
// connection at once.
bool Session::beforeLogin(uint8_t type, const Bytes &msg) {
  if (type == tds::PreLogin) return prelogin(msg);
  if (type != tds::Login7) {
    logError(spid_, "message type " + std::to_string(type) + " before login");
    return false;
  }
  if (!transport_.encrypted() && !loginAllowedInClear()) {
    logError(spid_, "login without encryption, which this server requires; connection closed");
    return false;
  }
  if (encryptLoginOnly_) transport_.endTls();  // the answer and the rest go in clear
  return login(msg);
}

// After the login: answers one request, then, where it stopped at an
// ATTENTION, the acknowledgement in a message of its own, as SQL Server
// sends it. False: the connection ends.
bool Session::request(uint8_t type, uint8_t status, const Bytes &msg) {
  if (type == tds::Attention) return attention();
  // A client that cancels while sending marks the last packet IGNORE:
  // nothing of the message runs, and the answer is a single DONE with
  // DONE_ERROR (not an attention acknowledgement), so the client does
  // not wait.
  if (status & tds::statusBit::Ignore) return ignored();
  bool procedure = type == tds::Rpc;
  tds::TokenWriter w = writer(procedure);
  if ((status & (tds::statusBit::ResetConnection | tds::statusBit::ResetConnectionSkipTran)) && !resetConnection(w))
    return false;
  // a long result goes out as it is made, in full packets
  tds::MessageStream out(transport_, tds::Reply, packetSize_, (uint16_t)spid_);
  w.streamTo([&out](Bytes &pending) { return out.sendFull(pending); });
  engine_->beginRequest();
  if (!out.finish(reply(type, msg, w))) return false;
  if (!engine_->cancelled()) return true;
  engine_->endCancelledRequest();
  tds::TokenWriter ack = writer(false);
  ack.plainDone(tds::done::Attention);
  return send(ack.finish());
}

// The reply to a SQL batch, RPC or transaction-manager request. A request
// the server does not support is answered with its error, and the session
// goes on.
Bytes Session::reply(uint8_t type, const Bytes &msg, tds::TokenWriter &w) {
  bool procedure = type == tds::Rpc;
  Bytes out;
  try {
    switch (type) {
      case tds::SqlBatch:
        sqlBatch(msg, w);
        break;
      case tds::Rpc:
        out = rpcBatch(msg, w);
        break;
      case tds::TransactionManager:
        transactionManager(msg, w);
        break;
      default:
        throw tds::Unsupported{4002,
                               "The incoming tabular data stream (TDS) protocol stream is incorrect. Message type " +
                                   std::to_string(type) + " is not supported."};
    }
  } catch (const tds::Unsupported &u) {
    logError(spid_, u.message);
    w.message({u.number, 16, 1, u.message, 1, false}, true);
    w.done(false, true, 0, 0);
    if (procedure) w.returnStatus(0);
    out.clear();
  }
  if (out.empty()) out = w.finish(procedure);
  return out;
}

void Session::waitForClose() {
  setReadTimeout(0);
  uint8_t sink[4096];
  while (true) {
    ssize_t k = ::recv(fd_, sink, sizeof sink, 0);
    if (k == 0) return;
    if (k < 0 && errno != EINTR) return;
  }
}

// Answers the client's ENCRYPTION wish by the server's setting; where that
// means TLS, the handshake follows at once inside pre-login packets.
bool Session::prelogin(const Bytes &msg) {
  tds::PreloginRequest request = tds::parsePrelogin(msg);
  EncryptionAnswer answer = answerEncryption(tls_.mode(), request.hasEncryption, request.encryption);
  if (!send(tds::preloginReply(*ctx_.version, answer.reply))) return false;
  refused_ = answer.encryption == Encryption::Refuse;
  if (answer.encryption != Encryption::LoginOnly && answer.encryption != Encryption::Session) return true;
  encryptLoginOnly_ = answer.encryption == Encryption::LoginOnly;
  if (transport_.acceptTls(tls_.context())) return true;
  logError(spid_, "TLS handshake failed (" + transport_.tlsError() + "); connection closed");
  return false;
}

// A login in clear: refused where the server requires encryption, or where
// the pre-login found that the client cannot encrypt and the server must.
bool Session::loginAllowedInClear() const {
  if (refused_) return false;
  return tls_.mode() == EncryptMode::Off || tls_.mode() == EncryptMode::Login;
}

bool Session::login(const Bytes &msg) {
  tds::LoginRequest login = tds::parseLogin7(msg);
  // the session speaks the agreed version's tokens from the login's answer on
  tdsVersion_ = tds::agreedTdsVersion(login.tdsVersion, ctx_.version->tdsVersion);
  if (login.packetSize >= 512 && login.packetSize <= 32767) packetSize_ = login.packetSize;
  tds::TokenWriter w = writer(false);
  std::string user = login.userName;
  for (auto &c : user) c = (char)std::tolower((unsigned char)c);
  if (user != "sa" || !sameSecret(login.password, password_)) {
    w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
    w.plainDone(tds::done::Error);
    send(w.finish());
    return false;
  }
  if (limits_.refuseBeyond > 0) return refuseOverCapacity(w);
  loginDatabase_ = login.database;
  SqlError err;
  auto engine = newEngine(err);
  if (!engine) {
    w.message(err, true);
    w.message({18456, 14, 1, "Login failed for user '" + login.userName + "'.", 1, false}, true);
    w.plainDone(tds::done::Error);
    send(w.finish());
    return false;
  }
  setEngine(std::move(engine));
  w.envChange(tds::env::Database, engine_->currentDatabase(), "master");
  w.message({5701, 0, 2, "Changed database context to '" + engine_->currentDatabase() + "'.", 1, false}, false);
  w.collation();
  w.envChange(tds::env::Language, "us_english", "");
  w.message({5703, 0, 1, "Changed language setting to us_english.", 1, false}, false);
  w.loginAck(tdsVersion_, *ctx_.version);
  w.envChange(tds::env::PacketSize, std::to_string(packetSize_), "4096");
  w.plainDone(0);
  return send(w.finish());
}

// The answer to a login beyond the server's sessions; the connection ends.
bool Session::refuseOverCapacity(tds::TokenWriter &w) {
  logError(spid_, "refused: " + std::to_string(limits_.refuseBeyond) + " sessions already");
  w.message({17809, 20, 1,
             "Could not connect because the maximum number of '" + std::to_string(limits_.refuseBeyond) +
                 "' user connections has already been reached. The system administrator can use sp_configure to "
                 "increase the maximum value. The connection has been closed.",
             1, false},
            true);
  w.plainDone(tds::done::Error);
  send(w.finish());
  return false;
}

bool Session::ignored() {
  tds::TokenWriter w = writer(false);
  w.plainDone(tds::done::Error);
  return send(w.finish());
}

bool Session::attention() {
  tds::TokenWriter w = writer(false);
  w.plainDone(tds::done::Attention);
  return send(w.finish());
}

// sp_reset_connection: a fresh session on the same connection (temp tables,
// options and the transaction go, prepared handles too).
bool Session::resetConnection(tds::TokenWriter &w) {
  setEngine(nullptr);
  prepared_.clear();
  SqlError err;
  auto engine = newEngine(err);
  if (!engine) {
    logError(spid_, "reset: " + err.message);
    w.message(err, true);
    w.plainDone(tds::done::Error);
    send(w.finish());
    return false;
  }
  setEngine(std::move(engine));
  if (tds72()) w.envChange(tds::env::ResetConnectionAck, "", "");  // an ENVCHANGE type of TDS 7.2 on
  return true;
}

void Session::sqlBatch(const Bytes &msg, tds::TokenWriter &w) {
  std::string text = tds::parseSqlBatch(msg, tds72());
  if (ctx_.tracer) ctx_.tracer->record(spid_, "batch", text);
  engine_->runBatch(text, w);
}

void Session::transactionManager(const Bytes &msg, tds::TokenWriter &w) {
  tds::TmRequest tm = tds::parseTm(msg, tds72());
  switch (tm.type) {
    case tds::txn::Begin:
      engine_->beginTransaction(w);
      return;
    case tds::txn::Commit:
    case tds::txn::Rollback:
      engine_->endTransaction(tm.type == tds::txn::Commit, tm.beginNext, w, tm.name);
      return;
    case tds::txn::Save:
      engine_->saveTransaction(tm.name, w);
      return;
    default:
      throw tds::Unsupported{
          8522, "Transaction manager request " + std::to_string(tm.type) + " is not supported by this server."};
  }
}

// sp_prepare's description of the result: the columns of the first result
// the statement gives, found as SET FMTONLY ON finds them (no row read,
// nothing changed), as COLMETADATA and a DONEINPROC. A statement that
// gives no result, or fails here, is described by nothing; its errors come
// at execution.
void Session::describe(const std::string &declText, const std::string &stmt, tds::TokenWriter &w) {
  std::vector<ParamDecl> decls;
  try {
    decls = parseParamDecls(declText);
  } catch (const SqlException &) {
    return;
  }
  ColumnsSink sink;
  engine_->describeWithParams(stmt, decls, sink);
  if (!sink.found || sink.failed || engine_->cancelled()) return;
  w.rows(sink.columns, {});
  w.done(false, false, 0xC1, 0);
}

// Runs the RPCs of one request in order (a parameter array sends several);
// returns the reply, where each RPC's answer ends in its DONEPROC, all but
// the last with DONE_MORE. A cancel stops the RPCs after the current one.
Bytes Session::rpcBatch(const Bytes &msg, tds::TokenWriter &first) {
  std::vector<tds::RpcRequest> all = tds::parseRpcBatch(msg, tds72());
  Bytes answers;
  for (size_t i = 0; i < all.size(); i++) {
    tds::TokenWriter next = writer(true);
    tds::TokenWriter &w = i == 0 ? first : next;
    rpc(all[i], w);
    Bytes part = w.finish(true);
    bool last = i + 1 == all.size() || engine_->cancelled();
    if (!last) part[part.size() - (tds72() ? 12 : 8)] |= tds::done::More;  // the DONEPROC's status
    answers.insert(answers.end(), part.begin(), part.end());
    if (last) break;
  }
  return answers;
}

namespace {

// Answers an RPC that failed before running anything: the error, then a
// DONE with its error bit.
void failRpc(tds::TokenWriter &w, int number, const std::string &message) {
  w.message({number, 16, 1, message, 1, false}, true);
  w.done(false, true, 0, 0);
}

// Parameter `i` of an RPC as text; empty when absent or NULL.
std::string paramText(const tds::RpcRequest &rpc, size_t i) {
  return i < rpc.params.size() && !rpc.params[i].isNull ? valueToText(rpc.params[i].value) : std::string();
}

// Parameter 0 of sp_execute and sp_unprepare: the handle.
int handleParam(const tds::RpcRequest &rpc) {
  return (int)convertTo(rpc.params[0].value, TypeSpec{}).i;
}

std::string lowerName(std::string n) {
  for (auto &c : n) c = (char)std::tolower((unsigned char)c);
  return n;
}

// The arguments of one call: a value for each declaration and the RPC
// parameter it came from.
struct Arguments {
  std::vector<Value> values;
  std::vector<int> source;
};

// Binds the RPC's parameters from `from` on to the declarations: by name
// where the client names them, else by position. False, with the error the
// client gets, when one is unknown, too many, asks output of an input, or a
// declaration stays unbound.
bool bindArguments(const tds::RpcRequest &rpc, size_t from, const std::string &declText, const std::string &stmt,
                   const std::vector<ParamDecl> &decls, Arguments &args, SqlError &error) {
  auto fail = [&](int number, const std::string &message) {
    error = {number, 16, 1, message, 1, false};
    return false;
  };
  args.values.assign(decls.size(), Value());
  args.source.assign(decls.size(), -1);
  size_t position = 0;
  for (size_t i = from; i < rpc.params.size(); i++) {
    const tds::RpcParam &p = rpc.params[i];
    size_t k = decls.size();
    if (p.name.empty()) {
      k = position++;
    } else {
      for (size_t j = 0; j < decls.size(); j++)
        if (lowerName(decls[j].name) == lowerName(p.name)) k = j;
      if (k == decls.size()) return fail(8145, p.name + " is not a parameter for procedure " + rpc.procName + ".");
    }
    if (k >= decls.size())
      return fail(8144, "Procedure or function " + rpc.procName + " has too many arguments specified.");
    if (p.output && !decls[k].output)
      return fail(8162, "The formal parameter \"" + decls[k].name +
                            "\" was not declared as an OUTPUT parameter, but the actual parameter passed in "
                            "requested output.");
    args.values[k] = p.value;
    args.source[k] = (int)i;
  }
  for (size_t k = 0; k < decls.size(); k++)
    if (args.source[k] < 0)
      return fail(8178, "The parameterized query '(" + declText + ")" + stmt.substr(0, 40) +
                            "' expects the parameter '" + decls[k].name + "', which was not supplied.");
  return true;
}

// The output parameters the client asked for, converted to their declared
// types (NULL where the value does not convert).
void returnOutputs(const tds::RpcRequest &rpc, const std::vector<ParamDecl> &decls, const Arguments &args,
                   const std::vector<Value> &outputs, tds::TokenWriter &w) {
  for (size_t k = 0; k < decls.size() && k < outputs.size(); k++) {
    const tds::RpcParam &p = rpc.params[(size_t)args.source[k]];
    if (!p.output) continue;
    Value v = outputs[k];
    try {
      if (!v.isNull()) v = convertTo(v, decls[k].type);
    } catch (const SqlException &) {
      v = Value::null();
    }
    w.returnValue((uint16_t)args.source[k], p.name, decls[k].type, v);
  }
}

// The procedures a client calls by RPC, each answered by its own method.
using RpcMethod = void (Session::*)(const tds::RpcRequest &, tds::TokenWriter &);

}  // namespace

// sp_executesql, sp_prepare, sp_prepexec, sp_execute and sp_unprepare; any
// other name is error 2812. Output parameters and the prepared handle come
// back as RETURNVALUE tokens under the name and ordinal the client gave them.
void Session::rpc(const tds::RpcRequest &rpc, tds::TokenWriter &w) {
  static const std::pair<const char *, RpcMethod> procedures[] = {
      {"sp_executesql", &Session::spExecuteSql}, {"sp_prepexec", &Session::spPrepare},
      {"sp_prepare", &Session::spPrepare},       {"sp_execute", &Session::spExecute},
      {"sp_unprepare", &Session::spUnprepare},
  };
  for (auto &[name, method] : procedures)
    if (rpc.procName == name) return (this->*method)(rpc, w);
  failRpc(w, 2812, "Could not find stored procedure '" + rpc.procName + "'.");
  w.returnStatus(0);
}

// sp_executesql @statement, @params, then the arguments.
void Session::spExecuteSql(const tds::RpcRequest &rpc, tds::TokenWriter &w) {
  if (rpc.params.empty())
    return failRpc(w, 201,
                   "Procedure or function 'sp_executesql' expects parameter '@statement', which was not supplied.");
  runWithArguments(rpc, paramText(rpc, 1), paramText(rpc, 0), 2, w);
}

// sp_prepare and sp_prepexec @handle OUTPUT, @params, @stmt: the statement
// is kept under a new handle; sp_prepexec runs it with the arguments that
// follow, sp_prepare describes its result. The handle comes back last.
void Session::spPrepare(const tds::RpcRequest &rpc, tds::TokenWriter &w) {
  const std::string &p = rpc.procName;
  if (rpc.params.size() < 3)
    return failRpc(w, 201, "Procedure or function '" + p + "' expects parameter '@stmt', which was not supplied.");
  int32_t handle = nextHandle_++;
  prepared_[handle] = {paramText(rpc, 1), paramText(rpc, 2)};
  if (p == "sp_prepexec") {
    runWithArguments(rpc, paramText(rpc, 1), paramText(rpc, 2), 3, w);
    if (engine_->cancelled()) return;
  } else {
    describe(paramText(rpc, 1), paramText(rpc, 2), w);
    w.returnStatus(0);
  }
  w.returnValue(0, rpc.params[0].name, TypeSpec{}, Value::integer(handle));
}

// sp_execute @handle, then the arguments; error 8179 for a handle not prepared.
void Session::spExecute(const tds::RpcRequest &rpc, tds::TokenWriter &w) {
  int h = rpc.params.empty() ? 0 : handleParam(rpc);
  auto it = prepared_.find(h);
  if (it == prepared_.end())
    return failRpc(w, 8179, "Could not find prepared statement with handle " + std::to_string(h) + ".");
  auto copy = it->second;  // the statement may unprepare its own handle
  runWithArguments(rpc, copy.first, copy.second, 1, w);
}

// sp_unprepare @handle: forgets the statement; an unknown handle is no error.
void Session::spUnprepare(const tds::RpcRequest &rpc, tds::TokenWriter &w) {
  if (!rpc.params.empty()) prepared_.erase(handleParam(rpc));
  w.returnStatus(0);
}

// Runs `stmt`, declared by `declText`, with the RPC's parameters from `from`
// on as its arguments; then the return status and the output parameters.
void Session::runWithArguments(const tds::RpcRequest &rpc, const std::string &declText, const std::string &stmt,
                               size_t from, tds::TokenWriter &w) {
  if (ctx_.tracer) ctx_.tracer->record(spid_, "rpc", stmt);
  std::vector<ParamDecl> decls;
  try {
    decls = parseParamDecls(declText);
  } catch (const SqlException &e) {
    w.message(e.error, true);
    w.done(false, true, 0, 0);
    return;
  }
  Arguments args;
  SqlError error;
  if (!bindArguments(rpc, from, declText, stmt, decls, args, error)) return failRpc(w, error.number, error.message);
  std::vector<Value> outputs;
  engine_->runWithParams(stmt, decls, args.values, w, &outputs);
  if (engine_->cancelled()) return;
  w.returnStatus(0);
  returnOutputs(rpc, decls, args, outputs, w);
}

}  // namespace standin
