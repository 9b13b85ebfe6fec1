// The journal's SQLite file at the level of statements: failures in the
// program's words, the prepared statements kept while the file is open, and
// one statement's use.
#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <map>

namespace accountset {

// Throws the program's error for a failed SQLite call on `db`: "busy" when
// another program holds the file, else `what` failed with SQLite's message.
[[noreturn]] void journalFailure(sqlite3 *db, const QString &what);

// A name quoted for SQLite.
QString sqliteName(const QString &name);

// The file's prepared statements, kept while it is open: a pass runs the same
// few statements, and preparing them is most of what a small pass costs.
class Statements {
 public:
  explicit Statements(sqlite3 *db) : db_(db) {}
  ~Statements() {
    for (auto &entry : cache_) sqlite3_finalize(entry.second.statement);
  }
  sqlite3 *db() const { return db_; }
  // A statement ready to bind, or null when the cached one is in use (a
  // query inside another's loop): the caller then prepares its own. `inUse`
  // receives the flag to clear when it is given back.
  sqlite3_stmt *borrow(QByteArrayView sql, bool *&inUse) {
    auto it = cache_.find(QByteArray::fromRawData(sql.data(), sql.size()));
    if (it == cache_.end()) {
      sqlite3_stmt *st = nullptr;
      if (sqlite3_prepare_v2(db_, sql.data(), (int)sql.size(), &st, nullptr) != SQLITE_OK)
        journalFailure(db_, QStringLiteral("读写"));
      it = cache_.emplace(sql.toByteArray(), Entry{st, false}).first;
    }
    if (it->second.inUse) return nullptr;
    it->second.inUse = true;
    inUse = &it->second.inUse;
    return it->second.statement;
  }

 private:
  struct Entry {
    sqlite3_stmt *statement;
    bool inUse;
  };
  sqlite3 *db_;
  std::map<QByteArray, Entry> cache_;
};

// A prepared statement for the length of one use: borrowed from the file's
// cache when it is free, else prepared and finalized here.
class Query {
 public:
  // `sql` in UTF-8: the statements a pass runs are given so, and are looked
  // up without a conversion.
  Query(Statements &statements, QByteArrayView sql) : db_(statements.db()) {
    st_ = statements.borrow(sql, inUse_);
    if (!st_ && sqlite3_prepare_v2(db_, sql.data(), (int)sql.size(), &st_, nullptr) != SQLITE_OK)
      journalFailure(db_, QStringLiteral("读写"));
  }
  Query(Statements &statements, const char *sql) : Query(statements, QByteArrayView(sql)) {}
  Query(Statements &statements, const QString &sql) : Query(statements, QByteArrayView(sql.toUtf8())) {}
  ~Query() {
    if (inUse_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
      *inUse_ = false;
    } else {
      sqlite3_finalize(st_);
    }
  }
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;
  Query &bind(int i, const QVariant &v) {
    if (v.isNull()) {
      sqlite3_bind_null(st_, i);
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
      sqlite3_bind_int64(st_, i, v.toLongLong());
    } else {
      QByteArray b = v.toString().toUtf8();
      sqlite3_bind_text(st_, i, b.constData(), (int)b.size(), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Query &bindText(int i, const QByteArray &utf8) {
    sqlite3_bind_text(st_, i, utf8.constData(), (int)utf8.size(), SQLITE_TRANSIENT);
    return *this;
  }
  // Steps once; true while a row is there.
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) journalFailure(db_, QStringLiteral("读写"));
    return false;
  }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  QVariant text(int i) const {
    if (sqlite3_column_type(st_, i) == SQLITE_NULL) return QVariant();
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st_, i)), sqlite3_column_bytes(st_, i));
  }
  qint64 number(int i) const { return sqlite3_column_int64(st_, i); }
  int columnCount() const { return sqlite3_column_count(st_); }
  sqlite3_stmt *statement() const { return st_; }

 private:
  sqlite3 *db_;
  bool *inUse_ = nullptr;  // set while the statement is borrowed from the cache
  sqlite3_stmt *st_ = nullptr;
};

}  // namespace accountset
