// One session's T-SQL executor: variables, the current database, the open
// transaction, and the statements of a batch run one after the other on the
// session's own SQLite connection.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/batch_cache.h"
#include "engine/locks.h"
#include "engine/server_version.h"
#include "engine/statement_cache.h"
#include "sql/ast.h"
#include "sql/parser.h"
#include "sql/value.h"
#include "storage/catalog.h"

namespace standin {

struct ResultColumn {
  std::string name;
  TypeSpec type;
  bool nullable = true;
  bool identity = false;
  bool computed = false;
};
using Row = std::vector<Value>;

// Where a session's results go; the protocol layer turns them into tokens.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void rows(const std::vector<ResultColumn> &columns, const std::vector<Row> &rows) = 0;
  // A result given row by row, its columns' types known first: by default
  // collected and handed to rows() at the end; a sink that can write each
  // row as it comes does so.
  virtual void beginRows(const std::vector<ResultColumn> &columns) {
    streamedColumns_ = columns;
    streamedRows_.clear();
  }
  // The row is the caller's, and overwritten by the next one.
  virtual void row(const Row &r) { streamedRows_.push_back(r); }
  virtual void endRows() {
    rows(streamedColumns_, streamedRows_);
    streamedRows_.clear();
  }
  virtual void done(bool count, bool error, uint16_t command, uint64_t rows) = 0;
  virtual void message(const SqlError &e, bool isError) = 0;
  virtual void databaseChanged(const std::string &from, const std::string &to) = 0;
  // type: 8 begin, 9 commit, 10 rollback
  virtual void transactionChanged(int type, uint64_t oldId, uint64_t newId) = 0;

 private:
  std::vector<ResultColumn> streamedColumns_;
  std::vector<Row> streamedRows_;
};

// --fault disconnect-after=TEXT@N: the connection is dropped after the N-th
// executed statement containing TEXT.
// --fault stall-after=TEXT@N: after that statement the session stops
// answering, as a server that hangs does, until the client goes away.
class FaultInjector {
 public:
  enum class Kind { Disconnect, Stall };
  bool configure(const std::string &spec);  // false on a malformed spec
  Kind kind() const { return kind_; }
  // Counts a statement; true when this is the one after which to disconnect.
  bool onStatement(const std::string &text);
  bool active() const { return n_ > 0; }

 private:
  std::string needle_;
  Kind kind_ = Kind::Disconnect;
  long n_ = 0;
  std::atomic<long> seen_{0};
};

// --trace FILE
class Tracer {
 public:
  bool open(const std::string &path);
  void record(int spid, const char *kind, const std::string &text);
  bool active() const { return file_ != nullptr; }
  ~Tracer();

 private:
  std::mutex mutex_;
  FILE *file_ = nullptr;
};

struct ServerContext {
  Catalog *catalog = nullptr;
  FaultInjector *fault = nullptr;
  Tracer *tracer = nullptr;
  std::string serverName = "STANDIN";
  // The release it plays (--as-version), as @@VERSION and SERVERPROPERTY
  // tell it and the pre-login and LOGINACK give it.
  const ServerVersion *version = &defaultServerVersion();
  // Whether a session other than `spid` has `dbid` as its current database.
  std::function<bool(int dbid, int spid)> databaseInUse;
  std::shared_ptr<LockManager> locks = std::make_shared<LockManager>();
  // Counts the changes of any session to any schema (tables, views,
  // triggers, indexes, temporary ones too) as they are made and as the
  // transaction that made them ends; a statement compiled in another epoch
  // is compiled again before it runs (statement_cache.h).
  std::shared_ptr<std::atomic<uint64_t>> schemaEpoch = std::make_shared<std::atomic<uint64_t>>(0);
};

// Thrown when the fault injector decides the connection is lost.
struct ConnectionDropped {};
// Thrown when the fault injector decides the session stops answering.
struct ConnectionStalled {};

// What an INSERT needs to know of its table: its identity column and its
// computed columns, read from the table's definition.
struct TableShape {
  bool exists = false;
  std::string schema, table;  // as SQLite names them, quoted
  std::string identity;       // the identity column's name, or empty
  std::string token;          // its counter
  int64_t seed = 1, increment = 1;
  std::vector<std::string> insertable;  // columns that take values, in order
  std::vector<std::string> computed;    // lower-case names
};

// An INSERT about to run: the text to run and what to do afterwards.
struct InsertPlan {
  std::string sql;
  TableShape shape;
  bool explicitIdentity = false;
};

class Engine {
 public:
  Engine(ServerContext &ctx, int spid);
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Makes `database` current (login). False with the error 4060 when it does not exist.
  bool open(const std::string &database, SqlError &error);
  const std::string &currentDatabase() const { return currentName_; }
  int currentDbId() const { return currentId_; }
  int spid() const { return spid_; }
  int tranCount() const { return tranCount_; }

  // Runs a batch. Results and errors go to the sink; throws ConnectionDropped.
  void runBatch(const std::string &sql, ResultSink &sink);
  // Runs statement text with typed parameters (sp_executesql and prepared statements).
  // `values` follow `decls`; `outputs`, when given, receives every parameter's
  // value at the end, in the same order.
  void runWithParams(const std::string &sql, const std::vector<ParamDecl> &decls, const std::vector<Value> &values,
                     ResultSink &sink, std::vector<Value> *outputs = nullptr);

  // Runs statement text as SET FMTONLY ON runs it: every query describes
  // its result (columns, no rows) without reading a row or taking a lock,
  // and nothing that changes data, the transaction or the session's
  // database runs. sp_prepare describes a statement's result this way.
  void describeWithParams(const std::string &sql, const std::vector<ParamDecl> &decls, ResultSink &sink);

  // Transaction-manager requests. A rollback naming a savepoint rolls back to it.
  void beginTransaction(ResultSink &sink);
  void endTransaction(bool commit, bool beginNext, ResultSink &sink, const std::string &name = "");
  void saveTransaction(const std::string &name, ResultSink &sink);

  // Asked between statements and on each pass of a loop; when it answers
  // true the batch stops there (the client sent ATTENTION).
  void setCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }
  // A new request from the client: no cancel has come for it yet.
  void beginRequest();
  // Whether the current request was stopped by ATTENTION.
  bool cancelled() const { return cancelled_; }
  // The end of a request stopped by ATTENTION: under SET XACT_ABORT ON an
  // open transaction is rolled back, as SQL Server does at an attention;
  // otherwise the transaction stays as the cancelled statement left it.
  // Nothing is reported: after ATTENTION a client reads DONE tokens only.
  void endCancelledRequest();

 private:
  enum class Flow { Next, Break, Continue, Return, Abort };
  Flow runList(const std::vector<StmtPtr> &list, ResultSink &sink);
  Flow run(const Stmt &s, ResultSink &sink);
  void runStatement(const Stmt &s, ResultSink &sink, Flow &flow);
  // statements.cpp: one method per statement kind that needs more than a line
  Flow runWhile(const Stmt &s, ResultSink &sink);
  void runDeclare(const Stmt &s);
  void runSetOption(const Stmt &s, ResultSink &sink);
  void runQuery(const Stmt &s, ResultSink &sink);
  bool streamQuery(const Stmt &s, ResultSink &sink);  // streaming.cpp; false: not streamed, nothing done
  void runModification(const Stmt &s, ResultSink &sink);
  void runUse(const Stmt &s, ResultSink &sink);
  void runPrint(const Stmt &s, ResultSink &sink);
  void runWaitfor(const Stmt &s);
  void runRaiserror(const Stmt &s, ResultSink &sink);
  void runCreateDatabase(const Stmt &s, ResultSink &sink);
  void runDropDatabase(const Stmt &s, ResultSink &sink);
  bool evalCondition(const Stmt &s);
  Value evalScalar(const Stmt &s, const std::string &sql);
  void assign(const std::string &key, const Value &v);
  void execute(const Stmt &s, const std::string &sql, bool collect, std::vector<ResultColumn> *cols,
               std::vector<Row> *rows, int64_t *changes);
  std::string resolve(const Stmt &s, const std::string &sql);
  std::string attach(const DatabaseInfo &db);
  void refreshAttachments();
  SqlError mapSqliteError(const Stmt &s, const std::string &message);
  Value paramValue(const std::string &key);
  void exec(const std::string &sql);
  void begin(ResultSink &sink);
  void commit(ResultSink &sink);
  void rollback(ResultSink &sink);
  // result_types.cpp: the types of a query's result columns
  struct HintedTypes {  // the types probes and type SQL give, read once per statement
    std::vector<std::string> probed, hinted;
    bool probedRead = false, hintedRead = false;
  };
  void finishColumns(const Stmt &s, std::vector<ResultColumn> &cols, std::vector<Row> &rows, sqlite3_stmt *st);
  TypeSpec columnType(const Stmt &s, size_t c, std::vector<Row> &rows, sqlite3_stmt *st, HintedTypes &read);
  bool hintedType(const Stmt &s, size_t c, std::vector<Row> &rows, HintedTypes &read, TypeSpec &t);
  std::vector<std::string> probeTypes(const Stmt &s);
  std::vector<std::string> hintTypes(const Stmt &s);
  Value probedType(const Stmt &s, const std::string &key);
  void runParsed(const Batch &batch, const std::string &text, ResultSink &sink);
  // The batch read from `text` (kept in batches_, or read now and kept
  // there when it may be). Throws SqlException when it does not parse.
  std::shared_ptr<const Batch> parsed(const std::string &text, const std::vector<ParamDecl> &decls,
                                      const ParseOptions &options);
  // identity.cpp: identity and computed columns
  TableShape tableShape(const Stmt &s, const std::string &tableSql);
  InsertPlan planInsert(const Stmt &s);
  void finishInsert(const InsertPlan &plan, int64_t changes);
  void resetIdentity(const Stmt &s);
  void setIdentityInsert(const Stmt &s);
  std::optional<int64_t> scalarInt(const std::string &sql);
  void describeColumns(const Stmt &s, std::vector<ResultColumn> &cols, sqlite3_stmt *st);

  ServerContext &ctx_;
  int spid_;
  sqlite3 *db_ = nullptr;
  std::string currentName_ = "master";
  int currentId_ = 1;
  std::map<int, std::string> attached_;      // dbid -> schema alias
  std::map<int, std::string> attachedUris_;  // dbid -> the storage attached under it
  unsigned generation_ = 0;
  int tranCount_ = 0;
  uint64_t tranId_ = 0;
  uint64_t tranSeq_ = 0;
  bool nocount_ = false;
  bool xactAbort_ = false;
  bool formatOnly_ = false;  // SET FMTONLY ON
  bool runsUnderFormatOnly(const Stmt &s) const;
  int64_t rowCount_ = 0;
  int lastError_ = 0;
  BatchCache batches_;
  std::map<std::string, Value> vars_;
  std::map<std::string, TypeSpec> varTypes_;
  const std::string *text_ = nullptr;  // the batch being run, for fault matching
  std::function<bool()> cancelCheck_;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point lastCancelCheck_;
  std::vector<std::string> savepoints_;
  std::string identityInsert_;         // the table with IDENTITY_INSERT ON, as SQLite names it
  std::string identityInsertWritten_;  // ... and as SQL Server would name it in messages
  Value lastIdentity_;                 // @@IDENTITY and SCOPE_IDENTITY()
  bool stopNow();
  static int waitForLock(void *engine, int tries);
  std::chrono::steady_clock::time_point lockWaitStart_;

  // locking.cpp: the locks a statement takes, and the SQLite transaction
  // that opens at a transaction's first write.
  enum class Isolation { ReadUncommitted, ReadCommitted, RepeatableRead, Serializable };
  static int authorize(void *engine, int action, const char *a, const char *b, const char *db, const char *via);
  void want(const std::string &schema, const char *table, LockMode mode);
  sqlite3_stmt *prepareLocked(const Stmt &s, const std::string &sql);
  // The SQLite statement for `sql`: kept from an earlier run in this schema
  // epoch, or compiled now; wanted_ holds what it reads and writes. It goes
  // back to statements_ when it ran to its end (finished()), else it is
  // finalized.
  class Lease {
   public:
    Lease(Engine &engine, const Stmt &s, const std::string &sql);
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    sqlite3_stmt *get() const { return statement_.st; }
    bool changesSchema() const { return changesSchema_; }
    void finished() { finished_ = true; }

   private:
    Engine &engine_;
    std::string sql_;
    PreparedStatement statement_;
    bool changesSchema_ = false;
    bool finished_ = false;
  };
  // A statement that changed a schema has run: the epoch moves on now and
  // again when its transaction ends.
  void noteSchemaChange();
  void endOfSchemaChanges();  // at a transaction's end (commit or rollback)
  static bool changesSchema(int authorizerAction);
  bool schemaStatement_ = false;             // the statement being prepared changes a schema
  bool schemaChangedInTransaction_ = false;  // the open transaction changed a schema
  StatementCache statements_;
  void lockStatement(const Stmt &s, bool writes);
  struct PlannedLock {
    LockKey key;
    LockMode mode;
    bool toEnd;
  };
  void takeStatementLocks(const std::vector<PlannedLock> &order);
  void lock(const LockKey &key, LockMode mode, bool toEnd);
  void noteLock(const LockKey &key, bool toEnd);
  [[noreturn]] void lockWaitFailed(LockManager::Outcome outcome);
  void releaseStatementLocks();
  // Releases the statement's locks when it goes out of scope.
  struct StatementLocksRelease {
    Engine *engine;
    ~StatementLocksRelease() { engine->releaseStatementLocks(); }
  };
  void releaseTransactionLocks();
  void openStorageTransaction();
  void abandonTransaction();
  void setLockOption(const Stmt &s);
  bool collecting_ = false;
  std::map<LockKey, LockMode> wanted_;  // what the statement being prepared reads and writes
  std::set<LockKey> statementLocks_;    // taken for the statement only
  std::set<LockKey> transactionLocks_;  // kept to the transaction's end
  bool storageTransaction_ = false;     // SQLite's transaction is open
  size_t savepointsOpened_ = 0;         // savepoints_ given to SQLite so far
  Isolation isolation_ = Isolation::ReadCommitted;
  int lockTimeoutMs_ = -1;
  int deadlockPriority_ = 0;
  uint64_t abandonedTran_ = 0;  // a transaction rolled back as a deadlock victim, not yet reported
};

}  // namespace standin
