// A deleted row's values as the journal stores them, each in a form that
// reads back exactly: integers and bit as SQLite integers, float and real
// as SQLite reals (the double's bits), decimal and money as an integer
// scaled by ten to the column's scale where it fits in 64 bits and as their
// exact digits otherwise (a journal of format 4 holds digits only), character
// data as text with its length (so a NUL inside stays;
// UTF-16 that is not well formed is kept too, as generalized UTF-8), binary
// as a blob, a date as "YYYY-MM-DD" and a date and time as
// "YYYY-MM-DD hh:mm:ss.fffffff", zero-padded. The same form feeds the digest.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <optional>
#include <string>

#include "accountset/tables.h"
#include "platform/adodb/values.h"

struct sqlite3_stmt;

namespace adodb {
class RowStream;
class ParameterArrays;
}  // namespace adodb

namespace accountset {

// SQLite's storage class of a stored value; the number is also its tag in
// the digest.
enum class Stored { Null = 0, Text = 1, Integer = 2, Real = 3, Blob = 4 };

struct StoredValue {
  Stored type = Stored::Null;
  qint64 integer = 0;
  double real = 0;
  QByteArrayView bytes;  // Text and Blob
};

// The column type a row table gives values of this kind (its affinity
// keeps each value as bound).
const char *storedColumnType(adodb::ValueKind kind);

// Column c of the stream's current row in its stored form; text made here
// lives in `scratch` until it is used again. `scale` is a decimal column's
// scale as the journal records its type (-1: its digits are kept as text).
StoredValue storedForm(const adodb::RowStream &rows, int c, QByteArray &scratch, int scale = -1);
// Column i of a SQLite statement's current row; valid until it steps.
StoredValue storedColumn(sqlite3_stmt *st, int i);
// Binds without copying: the value's bytes must outlive the step.
void bindStored(sqlite3_stmt *st, int index, const StoredValue &v);

// Sets parameter p of the row being added to a stored value of a column
// carried as `column` says. Throws platform::Error when the value is not in
// the stored form of its kind (a file written otherwise).
void sendStored(adodb::ParameterArrays &params, int p, const CarriedColumn &column, const StoredValue &v,
                std::u16string &scratch);

// The digest's input for one value: its storage class, its length where it
// has one, and its bytes, so that no two contents feed the same bytes.
template <class Hash>
void feedStored(Hash &h, const StoredValue &v) {
  char head[9] = {(char)v.type};
  auto littleEndian = [&](quint64 n, int bytes) {
    for (int k = 0; k < bytes; k++) head[1 + k] = (char)((n >> (8 * k)) & 0xff);
  };
  switch (v.type) {
    case Stored::Null:
      h.addData(QByteArrayView(head, 1));
      return;
    case Stored::Integer:
      littleEndian((quint64)v.integer, 8);
      h.addData(QByteArrayView(head, 9));
      return;
    case Stored::Real: {
      quint64 bits;
      static_assert(sizeof bits == sizeof v.real);
      std::memcpy(&bits, &v.real, sizeof bits);
      littleEndian(bits, 8);
      h.addData(QByteArrayView(head, 9));
      return;
    }
    case Stored::Text:
    case Stored::Blob:
      littleEndian((quint64)v.bytes.size(), 4);
      h.addData(QByteArrayView(head, 5));
      h.addData(v.bytes);
      return;
  }
}

// A decimal's digits ("-", digits, ".", digits, as the driver writes them)
// as an integer scaled by 10^scale; none when they are not of that form,
// have more than `scale` digits after the point or do not fit in 64 bits.
std::optional<qint64> scaledDecimal(QByteArrayView digits, int scale);
// The largest scale a scaled decimal is written back with.
constexpr int kMaxDecimalScale = 38;
// An integer scaled by 10^scale (0 to kMaxDecimalScale) as its digits, with
// `scale` digits after the point ("-0.0500" for -500 at 4), written into
// `buffer`.
QByteArrayView decimalDigits(qint64 scaled, int scale, char (&buffer)[64]);

// The text forms of dates, and back; parsing returns false on any other text.
QByteArray temporalText(adodb::ValueKind kind, const adodb::Temporal &t);
bool parseTemporal(adodb::ValueKind kind, QByteArrayView text, adodb::Temporal &t);

// UTF-16 as generalized UTF-8 (a lone surrogate as its own three bytes),
// and back; exact both ways for any sequence of 16-bit units.
void toUtf8(std::u16string_view utf16, QByteArray &out);
bool fromUtf8(QByteArrayView utf8, std::u16string &out);

}  // namespace accountset
