// date, time(n), datetime2(n), datetimeoffset(n) and smalldatetime: their
// text forms, their rounding, and the uniqueidentifier's text form.
#pragma once

#include <cstdint>
#include <string>

#include "sql/value.h"

namespace standin {

// A point in time as these types hold it.
struct Temporal {
  int64_t days = 0;   // since 0001-01-01
  int64_t units = 0;  // 100 ns since midnight
  int offset = 0;     // minutes east of UTC (datetimeoffset)
  bool hasDate = false, hasOffset = false;
};

constexpr int64_t kUnitsPerDay = 864000000000LL;
constexpr int64_t kDaysTo1900 = 693595;  // 0001-01-01 to 1900-01-01

// Reads 'YYYY-MM-DD', 'YYYYMMDD' or 'YYYY/MM/DD' with an optional time
// 'hh:mm[:ss[.fffffff]]' and offset ('+08:00', 'Z'), or a time alone.
bool parseTemporal(const std::string &text, Temporal &out);
// A time of day as WAITFOR takes it: 'hh:mm[:ss[.fff]]', or a datetime
// whose date is 1900-01-01; `units` gets 100 ns since midnight. False for
// anything else (another date, an offset, no time).
bool parseTimeOfDay(const std::string &text, int64_t &units);
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d);
void civilFromDays(int64_t days, int64_t &y, unsigned &m, unsigned &d);

// Converts a value to one of the types above as SQL Server does (rounding
// to the type's precision, smalldatetime to the minute); throws 241 on text
// that is no date or time, 242 out of the type's range.
Value toTemporal(const Value &v, const TypeSpec &t);
// The canonical text of a value of such a type ('2024-03-01 10:00:00.1234567').
std::string temporalText(const TypeSpec &t, const Temporal &v);

// 'XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX' in capitals; throws 8169 on text
// that is no uniqueidentifier.
Value toGuid(const Value &v);

}  // namespace standin
