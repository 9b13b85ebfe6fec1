// A thin ADO-like layer over the ODBC API. Connection and Recordset hide the
// ODBC handles; every failing call throws platform::Error carrying the
// driver's diagnostics. It never shows anything on screen. Beside it,
// RowStream (rowstream.h) reads results of any size in typed blocks and
// ParameterArrays (parameterarrays.h) sends rows as bound parameter arrays.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

#include "platform/error.h"

namespace adodb {

constexpr int adUseClient = 3;

class Field {
 public:
  explicit Field(QVariant value) : value_(std::move(value)) {}
  // The value: text, or a null QVariant for NULL.
  const QVariant &Value() const { return value_; }

 private:
  QVariant value_;
};

// A client-side copy of one result.
class Recordset {
 public:
  Recordset(QStringList columns, std::vector<std::vector<QVariant>> rows, QStringList types = {},
            QList<bool> identity = {})
      : columns_(std::move(columns)),
        rows_(std::move(rows)),
        types_(std::move(types)),
        identity_(std::move(identity)) {}

  bool Eof() const { return pos_ >= rows_.size(); }
  long RecordCount() const { return (long)rows_.size(); }
  // Throws error 3021 on an empty result.
  void MoveFirst();
  void MoveNext();
  // Column i (0-based) of the current row; throws 3021 past the last row.
  Field Fields(short i) const;
  int FieldCount() const { return columns_.size(); }
  const QStringList &ColumnNames() const { return columns_; }
  // The server's type of each column as the driver describes it, e.g.
  // "int", "decimal(18,4)", "nvarchar(80)".
  const QStringList &ColumnTypes() const { return types_; }
  // Per column, whether the driver describes it as an IDENTITY column.
  const QList<bool> &ColumnIdentity() const { return identity_; }

 private:
  QStringList columns_;
  std::vector<std::vector<QVariant>> rows_;
  QStringList types_;
  QList<bool> identity_;
  size_t pos_ = 0;
};

// The field text of a column: its value as text, spaces at both ends removed;
// NULL gives empty text.
QString FieldText(const Recordset &rs, short i);

class Connection {
 public:
  Connection();
  ~Connection();  // closes the connection
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  QString ConnectionString;
  // The database to open on, switched to once logged in (the login itself
  // lands where the string's "database=" says). Handed to the driver as a
  // connection attribute, never spliced into the connection string, so that
  // no character of the name can change what the string says. Empty: stay
  // where the login landed.
  QString DefaultDatabase;
  int CursorLocation = 2;
  int ConnectionTimeout = 15;
  // Seconds a statement may run before the driver cancels it and Execute
  // throws; 0 waits for ever.
  int CommandTimeout = 30;

  // The whole session is encrypted, and a server that cannot encrypt is
  // refused before the login is sent. True: such a server (one the operator
  // allowed by name) gets the login in clear instead.
  bool AllowClearLogin = false;
  // The server's certificate the driver must find (FreeTDS; on Windows the
  // relay between the driver and the server). Empty: one that chains to an
  // authority this machine trusts and names the server. Otherwise exactly
  // this certificate (DER), which the operator accepted.
  QByteArray AcceptedCertificate;

  // Opens with the properties set before, asking the driver to encrypt the
  // whole session. Throws on failure (nothing stays open), also when the
  // server put the connection in a database other than DefaultDatabase; a
  // failure before the login says first, in plain words, whether the server
  // cannot encrypt, the encryption could not be agreed on, or the server
  // ended the connection, or the server's certificate was refused
  // (loginfailure.h).
  void Open();
  // Runs the text as one batch, walking every result; returns the first
  // result that has columns (an empty one when none has). Throws on the first
  // error of any statement, after the whole batch has been read.
  std::shared_ptr<Recordset> Execute(const QString &sql);
  // Runs the text as one batch and returns every result that has columns, in
  // order. Throws as Execute does.
  std::vector<std::shared_ptr<Recordset>> ExecuteResults(const QString &sql);
  // The rows affected by each statement of the last Execute that reported a
  // count, in the order of the batch.
  const std::vector<qint64> &RowCounts() const { return rowCounts_; }
  // BEGIN, COMMIT and ROLLBACK (when one is open) as statements: each waits
  // on the server no longer than CommandTimeout, and throws as Execute does.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool IsOpen() const { return dbc_ != nullptr; }
  // The database the driver says the connection is in; empty when closed.
  QString currentDatabase() const;

 private:
  friend class RowStream;
  friend class ParameterArrays;
  // A new statement handle, with CommandTimeout, owned by the caller.
  // Throws when closed or when the driver refuses.
  void *newStatement();
  // A connection handle logged in as the properties say, the whole session
  // encrypted (or in clear, for a server that cannot encrypt, when
  // AllowClearLogin). Throws as Open says.
  void *logIn();
  // Execute's work: with `all`, every result with columns is fetched;
  // otherwise only the first.
  std::vector<std::shared_ptr<Recordset>> run(const QString &sql, bool all);
  void *dbc_ = nullptr;
  // Windows: the relay that carries the session to the server (tdsrelay.h),
  // kept for as long as the connection.
  std::shared_ptr<void> carrier_;
  std::vector<qint64> rowCounts_;
};

}  // namespace adodb
