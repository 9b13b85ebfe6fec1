// A batch's results read as the driver delivers them, beside
// Connection::Execute (which holds a whole result in memory): the rows of a
// result come in blocks, each column bound in the C type of its kind, so a
// result of any size is read in the memory of one block.
#pragma once

#include <QByteArrayView>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/adodb/dbconnection.h"
#include "platform/adodb/values.h"

namespace adodb {

class RowStream {
 public:
  // Sends `sql` as one batch on `conn`, whose time limit it keeps. Throws
  // platform::Error when the connection is closed or the batch fails at
  // once; nothing stays open then.
  RowStream(Connection &conn, const QString &sql);
  // Frees the statement: the driver cancels what was not read.
  ~RowStream();
  RowStream(const RowStream &) = delete;
  RowStream &operator=(const RowStream &) = delete;

  // Moves to the next result that has columns (the first one on the first
  // call), passing over the row counts of statements without. False when
  // none is left. Throws the driver's error when a statement failed.
  bool NextResult();
  const std::vector<ColumnInfo> &Columns() const { return columns_; }
  // The rest of the current result as a client-side Recordset (values as
  // text), for small results such as settings. Throws as NextRow does.
  std::shared_ptr<Recordset> ReadAll();
  // Moves to the next row of the current result; false past its last row.
  // Throws the driver's error, or when a value does not fit the size the
  // driver described (it would come back cut).
  bool NextRow();

  // The current row's values, column c from 0, in the column's kind; a
  // view stays valid until the next call of NextRow.
  bool IsNull(int c) const;
  qint64 Integer(int c) const;
  double Real(int c) const;
  QByteArrayView Digits(int c) const;  // Decimal: ASCII, e.g. "-12.3400"
  std::u16string_view Text(int c) const;
  QByteArrayView Bytes(int c) const;
  Temporal Time(int c) const;  // Date and Timestamp

 private:
  struct Buffer;
  void prepareFetch();
  bool fetchBlock();
  bool fetchLongRow();
  const char *cell(int c) const;
  qint64 length(int c) const;

  void *stmt_ = nullptr;
  int execResult_ = 0;  // what sending the batch returned, for the first NextResult
  std::vector<ColumnInfo> columns_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  bool started_ = false;
  bool prepared_ = false;  // the current result's buffers are set up
  bool bound_ = false;     // columns bound in blocks; otherwise read one row at a time
  size_t blockRows_ = 1;   // rows a block holds
  quint64 fetched_ = 0;    // rows in the current block (an SQLULEN)
  quint64 row_ = 0;        // the current row in it
  bool rowValid_ = false;
};

}  // namespace adodb
