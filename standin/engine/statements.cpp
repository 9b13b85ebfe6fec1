// The statement runner: one statement of a batch at a time, dispatched by
// its kind, with control flow (blocks, IF, WHILE, BREAK, CONTINUE, RETURN)
// and the errors a statement raises turned into messages.
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "engine/engine.h"
#include "sql/temporal.h"
#include "sql/typerules.h"

namespace standin {

namespace {

// RAISERROR's message: printf-like %d %s %i %u %o %x %X (flags and widths
// accepted and ignored) take the arguments in order, as text; a missing
// argument reads "(null)"; %% is one percent sign.
std::string formatRaiserror(const std::string &fmt, const std::vector<Value> &args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); i++) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    size_t j = i + 1;
    while (j < fmt.size() && std::strchr("-+ #0123456789.lhI", fmt[j])) j++;
    if (j < fmt.size() && std::strchr("dsiuoxX", fmt[j])) {
      out += next < args.size() ? valueToText(args[next++]) : "(null)";
      i = j;
    } else if (fmt[i + 1] == '%') {
      out += '%';
      i++;
    } else
      out += fmt[i];
  }
  return out;
}

}  // namespace

Engine::Flow Engine::runList(const std::vector<StmtPtr> &list, ResultSink &sink) {
  for (auto &s : list) {
    if (stopNow()) return Flow::Abort;
    Flow f = run(*s, sink);
    if (f != Flow::Next) return f;
  }
  return Flow::Next;
}

// Under SET FMTONLY ON: queries (described only), SET and DECLARE, and
// the blocks and IFs around them; nothing else runs.
bool Engine::runsUnderFormatOnly(const Stmt &s) const {
  switch (s.kind) {
    case Stmt::Query:
    case Stmt::Block:
    case Stmt::If:
    case Stmt::Declare:
    case Stmt::SetVar:
    case Stmt::SetOption:
      return true;
    default:
      return false;
  }
}

Engine::Flow Engine::run(const Stmt &s, ResultSink &sink) {
  Flow flow = Flow::Next;
  if (formatOnly_ && !runsUnderFormatOnly(s)) return flow;
  try {
    runStatement(s, sink, flow);
    if (s.kind != Stmt::Block && s.kind != Stmt::If && s.kind != Stmt::While) lastError_ = 0;
  } catch (const SqlException &ex) {
    // a statement given up at ATTENTION: no error, and the transaction stays as it was
    if (cancelled_) return Flow::Abort;
    SqlError e = ex.error;
    e.line = s.line;
    lastError_ = e.number;
    if (e.rollsBack && abandonedTran_) {  // a deadlock victim: its transaction is gone
      sink.transactionChanged(10, abandonedTran_, 0);
      abandonedTran_ = 0;
    }
    if (e.severity <= 10) {
      sink.message(e, false);
      return Flow::Next;
    }
    sink.message(e, true);
    bool abort = e.abortsBatch || (xactAbort_ && e.number != 50000);
    if (xactAbort_ && tranCount_ > 0) {
      rollback(sink);
      abort = true;
    }
    sink.done(false, true, (uint16_t)s.doneCmd, 0);
    flow = abort ? Flow::Abort : Flow::Next;
  }
  if (s.kind != Stmt::Block && text_ && ctx_.fault && ctx_.fault->active()) {
    // An IF or WHILE counts with the text of its condition.
    if (ctx_.fault->onStatement(text_->substr(s.begin, s.end - s.begin))) {
      if (ctx_.fault->kind() == FaultInjector::Kind::Stall) throw ConnectionStalled{};
      throw ConnectionDropped{};
    }
  }
  return flow;
}

// Runs one statement by its kind; `flow` receives what a control statement
// asks of the list it stands in. Errors are thrown as SqlException.
void Engine::runStatement(const Stmt &s, ResultSink &sink, Flow &flow) {
  switch (s.kind) {
    case Stmt::Block:
      flow = runList(s.body, sink);
      return;
    case Stmt::If:
      flow = runList(evalCondition(s) ? s.body : s.elseBody, sink);
      return;
    case Stmt::While:
      flow = runWhile(s, sink);
      return;
    case Stmt::Break:
      flow = Flow::Break;
      return;
    case Stmt::Continue:
      flow = Flow::Continue;
      return;
    case Stmt::Return:
      flow = Flow::Return;
      return;
    case Stmt::Declare:
      runDeclare(s);
      return;
    case Stmt::SetVar:
      assign(s.assignVars[0], evalScalar(s, s.sql));
      rowCount_ = 1;
      return;
    case Stmt::SetOption:
      runSetOption(s, sink);
      return;
    case Stmt::Query:
      runQuery(s, sink);
      return;
    case Stmt::IdentityInsert:
      setIdentityInsert(s);
      sink.done(false, false, 0, 0);
      return;
    case Stmt::Sql:
      runModification(s, sink);
      return;
    case Stmt::BeginTran:
      begin(sink);
      sink.done(false, false, 0, 0);
      return;
    case Stmt::CommitTran:
      commit(sink);
      sink.done(false, false, 0, 0);
      return;
    case Stmt::RollbackTran:
      rollback(sink);
      sink.done(false, false, 0, 0);
      return;
    case Stmt::Use:
      runUse(s, sink);
      return;
    case Stmt::Print:
      runPrint(s, sink);
      return;
    case Stmt::Raiserror:
      runRaiserror(s, sink);
      return;
    case Stmt::CreateDatabase:
      runCreateDatabase(s, sink);
      return;
    case Stmt::DropDatabase:
      runDropDatabase(s, sink);
      return;
    case Stmt::Waitfor:
      runWaitfor(s);
      return;
  }
}

// WHILE: the body again while the condition holds and no cancel came;
// BREAK ends the loop, RETURN and an abort end the list it stands in.
Engine::Flow Engine::runWhile(const Stmt &s, ResultSink &sink) {
  while (!stopNow() && evalCondition(s)) {
    Flow f = runList(s.body, sink);
    if (f == Flow::Break) break;
    if (f == Flow::Return || f == Flow::Abort) return f;
  }
  return Flow::Next;
}

// DECLARE: the variable typed and NULL, then its initial value if given.
void Engine::runDeclare(const Stmt &s) {
  varTypes_[s.varKey] = s.varType;
  vars_[s.varKey] = Value::null();
  if (!s.sql.empty()) assign(s.varKey, evalScalar(s, s.sql));
}

// SET NOCOUNT, SET XACT_ABORT and the locking options; `s.name` lists the
// options named, comma-separated.
void Engine::runSetOption(const Stmt &s, ResultSink &sink) {
  std::string names = s.name;
  auto has = [&](const char *o) { return ("," + names + ",").find(std::string(",") + o + ",") != std::string::npos; };
  if (has("NOCOUNT")) nocount_ = s.optionOn;
  if (has("XACT_ABORT")) xactAbort_ = s.optionOn;
  if (has("FMTONLY")) formatOnly_ = s.optionOn;
  setLockOption(s);
  sink.done(false, false, 0, 0);
}

// SELECT: its rows to the sink, or, when it assigns variables, each row's
// values to them (the last row wins) and only the count to the sink.
void Engine::runQuery(const Stmt &s, ResultSink &sink) {
  if (streamQuery(s, sink)) return;
  std::vector<ResultColumn> cols;
  std::vector<Row> rows;
  execute(s, s.sql, true, &cols, &rows, nullptr);
  if (!s.assignVars.empty()) {
    for (auto &r : rows)
      for (size_t i = 0; i < s.assignVars.size() && i < r.size(); i++) assign(s.assignVars[i], r[i]);
    rowCount_ = (int64_t)rows.size();
    // no columns, but the count of the rows it assigned from, as SQL Server answers
    sink.done(!nocount_, false, 0xC1, rows.size());
    return;
  }
  rowCount_ = (int64_t)rows.size();
  sink.rows(cols, rows);
  sink.done(!nocount_, false, 0xC1, rows.size());
}

// INSERT, UPDATE, DELETE, TRUNCATE and the schema statements: run as
// translated, then the identity bookkeeping and any statements that follow
// the main one; the count of changed rows where the statement counts them.
void Engine::runModification(const Stmt &s, ResultSink &sink) {
  int64_t changes = 0;
  if (s.isInsert) {
    InsertPlan plan = planInsert(s);
    execute(s, plan.sql, false, nullptr, nullptr, &changes);
    finishInsert(plan, changes);
  } else {
    execute(s, s.sql, false, nullptr, nullptr, &changes);
  }
  if (s.isTruncate) resetIdentity(s);
  for (auto &extra : s.extraSql) execute(s, extra, false, nullptr, nullptr, nullptr);
  rowCount_ = s.countsRows ? changes : 0;
  sink.done(s.countsRows && !nocount_, false, (uint16_t)s.doneCmd, s.countsRows ? (uint64_t)changes : 0);
}

// USE: error 911 when the database does not exist; else it becomes current
// and the sink hears of the change.
void Engine::runUse(const Stmt &s, ResultSink &sink) {
  auto info = ctx_.catalog->find(s.name);
  if (!info)
    raise(911, 16, "Database '" + s.name + "' does not exist. Make sure that the name is entered correctly.", true);
  attach(*info);
  std::string old = currentName_;
  currentName_ = info->name;
  currentId_ = info->dbid;
  sink.databaseChanged(old, currentName_);
  sink.message({5701, 0, 1, "Changed database context to '" + currentName_ + "'.", s.line, false}, false);
  sink.done(false, false, 0, 0);
}

// PRINT: the value as text, an informational message.
void Engine::runPrint(const Stmt &s, ResultSink &sink) {
  Value v = evalScalar(s, s.sql);
  sink.message({0, 0, 1, valueToText(v), s.line, false}, false);
}

// WAITFOR DELAY waits the time given; WAITFOR TIME until that time of day
// (tomorrow's when today's has passed). An ATTENTION, or the client going
// away, ends the wait at once; a value that is no time of day is error 148.
void Engine::runWaitfor(const Stmt &s) {
  Value v = evalScalar(s, s.sql);
  int64_t units = 0;
  std::string text = v.isNull() ? std::string() : valueToText(v);
  if (v.isNull() || !parseTimeOfDay(text, units))
    raise(148, 16, "Incorrect time syntax in time string '" + text + "' used with WAITFOR.");
  auto wait = std::chrono::microseconds(units / 10);
  if (s.name == "TIME") {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto fraction =
        std::chrono::duration_cast<std::chrono::microseconds>(now - std::chrono::system_clock::from_time_t(seconds));
    wait -= std::chrono::seconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) + fraction;
    if (wait < std::chrono::microseconds(0)) wait += std::chrono::hours(24);
  }
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (stopNow()) raise(3617, 25, "cancelled");  // reported as the attention
    auto left = until - std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
  }
}

// RAISERROR: severity 10 or less is a message; above, it is thrown as an
// error 50000 (severity clamped to 0..25).
void Engine::runRaiserror(const Stmt &s, ResultSink &sink) {
  std::vector<ResultColumn> cols;
  std::vector<Row> rows;
  execute(s, s.sql, true, &cols, &rows, nullptr);
  Row &r = rows.at(0);
  std::vector<Value> args(r.begin() + 3, r.end());
  int severity = (int)convertTo(r[1], TypeSpec{}).i;
  int state = (int)convertTo(r[2], TypeSpec{}).i;
  SqlError e{50000,  severity < 0 ? 0 : severity > 25 ? 25 : severity,
             state,  formatRaiserror(valueToText(r[0]), args),
             s.line, false};
  if (e.severity <= 10) {
    sink.message(e, false);
    return;
  }
  throw SqlException{e};
}

// CREATE DATABASE: not inside a transaction (error 226); the catalogue is
// written under an exclusive lock on master.
void Engine::runCreateDatabase(const Stmt &s, ResultSink &sink) {
  if (tranCount_ > 0) raise(226, 16, "CREATE DATABASE statement not allowed within multi-statement transaction.");
  lock({1, ""}, LockMode::Exclusive, false);  // the catalogue is written in master
  StatementLocksRelease release{this};
  ctx_.catalog->create(s.name);
  sink.done(false, false, 0, 0);
}

// DROP DATABASE: not inside a transaction (error 226), nor of the current
// database (error 3702); this session's attachment goes first.
void Engine::runDropDatabase(const Stmt &s, ResultSink &sink) {
  if (tranCount_ > 0) raise(226, 16, "DROP DATABASE statement not allowed within multi-statement transaction.");
  auto info = ctx_.catalog->find(s.name);
  if (info && info->dbid == currentId_)
    raise(3702, 16, "Cannot drop database \"" + info->name + "\" because it is currently in use.");
  if (info && attached_.count(info->dbid)) {
    statements_.clear();
    exec("DETACH DATABASE " + quoteIdent(attached_[info->dbid]));
    attached_.erase(info->dbid);
  }
  int me = spid_;
  lock({1, ""}, LockMode::Exclusive, false);
  StatementLocksRelease release{this};
  ctx_.catalog->drop(s.name, [&](int dbid) { return ctx_.databaseInUse && ctx_.databaseInUse(dbid, me); });
  sink.done(false, false, 0, 0);
}

}  // namespace standin
