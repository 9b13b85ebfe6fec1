// How values travel between the driver and the program in the streaming
// calls (RowStream, ParameterArrays): each column in one C type of its own,
// never through text unless the value is text or exact digits.
#pragma once

#include <QString>
#include <cstdint>

namespace adodb {

enum class ValueKind {
  Integer,    // a 64-bit integer: tinyint, smallint, int, bigint, bit
  Real,       // a double: float, and real (which widens to it exactly)
  Decimal,    // exact digits as ASCII text: decimal, numeric, money, smallmoney
  Text,       // UTF-16: the character types, uniqueidentifier
  Bytes,      // binary, varbinary, image
  Date,       // year, month, day
  Timestamp,  // date and time of day to the nanosecond: datetime, smalldatetime, datetime2
};

// A date or a date and time, as the driver hands it over.
struct Temporal {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  quint32 nanoseconds = 0;
};

// A result column as the driver describes it.
struct ColumnInfo {
  QString name;
  QString type;  // the server's type, e.g. "int", "decimal(18,4)", "nvarchar(80)"
  bool identity = false;
  ValueKind kind = ValueKind::Text;
  // Characters (text), bytes (binary), digits (decimal); 0 when unbounded
  // (max, text, ntext, image).
  qint64 size = 0;
  int scale = 0;
};

// How a parameter is sent: its kind in the program and the server type it
// goes as (the column's own type), with its size and scale.
struct ParameterType {
  ValueKind kind = ValueKind::Text;
  short sqlType = 0;  // an ODBC SQL type (SQL_INTEGER, SQL_DECIMAL, ...)
  qint64 size = 0;    // characters, bytes or digits; 0 when unbounded
  int scale = 0;
};

}  // namespace adodb
