// One prepared statement run for many rows of parameters at a time: the
// rows are gathered into column-wise arrays, each parameter in the C type
// of its kind, and sent to the driver as one array of parameter sets
// (SQL_ATTR_PARAMSET_SIZE). Beside Connection::Execute, for inserting rows
// as they are, never through SQL text.
#pragma once

#include <QByteArrayView>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/adodb/dbconnection.h"
#include "platform/adodb/values.h"

namespace adodb {

class ParameterArrays {
 public:
  // Prepares `sql`, with one ? per element of `types`, on `conn` (keeping
  // its time limit). Throws platform::Error when the connection is closed
  // or the driver refuses; nothing stays open then.
  ParameterArrays(Connection &conn, const QString &sql, std::vector<ParameterType> types);
  ~ParameterArrays();  // frees the statement
  ParameterArrays(const ParameterArrays &) = delete;
  ParameterArrays &operator=(const ParameterArrays &) = delete;

  // The values of the row being added, parameter p from 0, each in the
  // parameter's kind; a parameter not set is NULL. They are copied.
  void SetNull(int p);
  void SetInteger(int p, qint64 v);
  void SetReal(int p, double v);
  void SetDigits(int p, QByteArrayView ascii);
  void SetText(int p, std::u16string_view utf16);
  void SetBytes(int p, QByteArrayView bytes);
  void SetTime(int p, const Temporal &t);
  // Closes the row being added; true when the rows gathered fill a block,
  // so that Execute is due.
  bool EndRow();
  // Runs the statement once per row gathered since the last Execute, in one
  // call to the driver; nothing when none is. Throws the driver's error when
  // any row fails (the rows of the call may then be partly inserted: the
  // caller rolls its transaction back).
  void Execute();

 private:
  struct Column;
  Column &slot(int p);
  void bindColumn(size_t p, size_t rows);

  void *stmt_ = nullptr;
  std::vector<std::unique_ptr<Column>> columns_;
  size_t rows_ = 0;                     // rows gathered
  size_t stagedBytes_ = 0;              // bytes of variable values gathered
  quint64 processed_ = 0;               // rows the driver processed (an SQLULEN)
  std::vector<unsigned short> status_;  // per row (SQLUSMALLINT)
};

}  // namespace adodb
