// Parsed T-SQL statements. Statements that touch tables carry SQLite text
// into which the executor substitutes the database schemas at run time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sql/value.h"

namespace standin {

// Markers inside compiled SQLite text, replaced when a statement runs.
constexpr char kCurrentDb = '\x01';    // schema of the current database
constexpr char kNamedDbOpen = '\x02';  // \x02name\x03: schema of a named database
constexpr char kNamedDbClose = '\x03';
constexpr char kCurrentDbName = '\x05';  // inside a string literal: the current database's name

// What the parser knows of a result column's type: fixed by the expression,
// or taken from the declared type of the column `probe` names.
struct ColumnHint {
  bool typed = false;
  TypeSpec type;
  std::string probe;
  bool notNull = false;  // a literal: never NULL, as SQL Server describes it
  // SQL that gives the type's name when the statement runs (arithmetic on
  // columns, whose types the statement's probes find); the values must fit it.
  std::string typeSql;
};

// The table an INSERT writes and the columns it names, kept apart so that
// the executor can check them against identity and computed columns.
struct InsertTarget {
  std::string tableSql;              // the table as SQLite names it, markers included
  std::string written;               // the table's name as the statement wrote it
  std::string bare;                  // the table's own name, without database or schema
  std::vector<std::string> columns;  // as written; empty when the statement lists none
  std::string body;                  // VALUES ..., SELECT ... or DEFAULT VALUES
};

// A table's locking hints in one statement.
struct TableHint {
  enum Kind {
    None,
    NoLock,         // NOLOCK, READUNCOMMITTED: no shared lock
    HoldLock,       // HOLDLOCK, SERIALIZABLE, REPEATABLEREAD: shared lock kept to the transaction's end
    UpdLock,        // UPDLOCK: update lock kept to the transaction's end
    ExclusiveLock,  // XLOCK, TABLOCKX: exclusive lock kept to the transaction's end
  };
  std::string tableSql;  // as SQLite names it, markers included
  Kind kind = None;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct Stmt {
  enum Kind {
    Sql,        // DML or DDL handed to SQLite as it stands
    Query,      // SELECT returning rows (or assigning variables)
    Declare,    // DECLARE @v type [= expr]
    SetVar,     // SET @v = expr
    SetOption,  // SET NOCOUNT ON and friends
    If,
    While,
    Block,
    Break,
    Continue,
    Return,
    BeginTran,
    CommitTran,
    RollbackTran,
    Use,
    Print,
    Raiserror,
    CreateDatabase,
    DropDatabase,
    IdentityInsert,  // SET IDENTITY_INSERT table ON|OFF
    Waitfor,         // WAITFOR DELAY|TIME: `name` the word, `sql` the time's SELECT
  };
  Kind kind = Sql;
  int line = 1;
  size_t begin = 0, end = 0;  // span of the statement's own text in the batch

  std::string sql;                                // SQLite text, with markers
  std::vector<std::string> params;                // what ?1..?N stand for: variable keys or @@names
  std::map<std::string, std::string> tableNames;  // lower-case bare name -> name as written
  std::vector<std::string> extraSql;              // run after sql succeeded (padding triggers)
  int doneCmd = 0;                                // command code for the DONE token
  bool countsRows = false;                        // DML: reports rows affected
  bool isInsert = false;                          // INSERT: `insert` describes it
  bool isTruncate = false;                        // TRUNCATE TABLE: `insert.tableSql` names the table
  InsertTarget insert;
  bool outerJoin = false;  // Query: an outer join or UNION may turn NOT NULL columns NULL
  // The locking hints of the tables the statement reads, as WITH (...)
  // names them; the executor takes its locks by them.
  std::vector<TableHint> tableHints;

  // Query
  std::vector<std::string> columnNames;
  bool namesKnown = false;
  std::vector<ColumnHint> columnHints;  // one per column, or none
  std::string probeSql;                 // SELECT of the probed columns, markers included
  std::vector<std::string> typeProbes;  // "type:N" parameters: SELECT of one column whose declared type is wanted
  std::vector<std::string> assignVars;  // SELECT @a = ..., SET @a = ...

  // Declare
  std::string varKey;
  TypeSpec varType;

  std::string name;  // database for Use/CreateDatabase/DropDatabase, option for SetOption
  bool optionOn = false;
  // SetOption: the value as written (upper case, a number with its sign), or
  // for ISOLATION the level's words, e.g. "READ COMMITTED"
  std::string optionValue;

  std::vector<StmtPtr> body;      // If: then-branch; While/Block: statements
  std::vector<StmtPtr> elseBody;  // If: else-branch
};

struct Batch {
  std::vector<StmtPtr> statements;
  std::map<std::string, TypeSpec> variables;  // every variable the batch declares
  // false when reading the text made something unique to this reading (an
  // identity column's counter): the same text read again gives another
  // batch, so this one may not be run in its place
  bool reusable = true;
};

}  // namespace standin
