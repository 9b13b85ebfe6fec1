/*
 * Converts row values between the driver's kinds, the journal's SQLite storage and the driver's
 * parameters. storedForm turns a fetched column into a StoredValue, and bindStored and
 * storedColumn move it into and out of SQLite. sendStored checks a stored value and turns it back
 * into a parameter of the row being added. Text uses a UTF-8 that keeps lone surrogates, and dates
 * use fixed-width text. Decimals become scaled integers where scaledDecimal accepts their digits,
 * with decimalDigits as the way back. Views returned or bound point into the caller's scratch or
 * the statement's memory, so keeping that memory alive is the caller's task.
 */
#include "accountset/journalvalues.h"

#include <sqlite3.h>

#include <cstring>

#include "platform/adodb/parameterarrays.h"
#include "platform/adodb/rowstream.h"
#include "platform/error.h"

namespace accountset {

namespace {

constexpr long kJournalValueError = 9001;

[[noreturn]] void notStoredAs(adodb::ValueKind kind) {
  throw platform::Error(kJournalValueError, QStringLiteral("日志中的值与其列的类型（%1）不符").arg((int)kind));
}

}  // namespace

// The declared type fixes SQLite's affinity; every kind not listed, Date and Timestamp included,
// gets TEXT, which keeps their text form as bound.
const char *storedColumnType(adodb::ValueKind kind) {
  switch (kind) {
    case adodb::ValueKind::Integer:
      return "INTEGER";
    case adodb::ValueKind::Real:
      // No REAL affinity: it would store -0.0 as the integer 0.
      return "BLOB";
    case adodb::ValueKind::Decimal:
      // No affinity: a scaled integer stays an integer, digits stay text.
      return "BLOB";
    case adodb::ValueKind::Bytes:
      return "BLOB";
    default:
      return "TEXT";
  }
}

void toUtf8(std::u16string_view utf16, QByteArray &out) {
  // Three bytes per unit is the most any unit needs, since a surrogate pair takes two units for
  // four bytes; the buffer is sized once and trimmed at the end.
  out.resize((qsizetype)utf16.size() * 3);
  char *o = out.data();
  for (size_t i = 0; i < utf16.size(); i++) {
    char32_t u = utf16[i];
    if (u < 0x80) {
      *o++ = (char)u;
      continue;
    }
    if (u < 0x800) {
      *o++ = (char)(0xC0 | (u >> 6));
      *o++ = (char)(0x80 | (u & 0x3F));
      continue;
    }
    // Only a high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, written as four bytes.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[++i] - 0xDC00);
      *o++ = (char)(0xF0 | (u >> 18));
      *o++ = (char)(0x80 | ((u >> 12) & 0x3F));
      *o++ = (char)(0x80 | ((u >> 6) & 0x3F));
      *o++ = (char)(0x80 | (u & 0x3F));
      continue;
    }
    // Three bytes, a lone surrogate included.
    *o++ = (char)(0xE0 | (u >> 12));
    *o++ = (char)(0x80 | ((u >> 6) & 0x3F));
    *o++ = (char)(0x80 | (u & 0x3F));
  }
  out.resize(o - out.data());
}

// Decodes the form toUtf8 writes. Three-byte sequences are taken without a surrogate check, so a
// lone surrogate comes back as it went. Returns false on a bad lead byte, on a missing or wrong
// continuation byte, and on a four-byte value outside 0x10000 to 0x10FFFF.
bool fromUtf8(QByteArrayView utf8, std::u16string &out) {
  out.clear();
  const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
  const auto *end = p + utf8.size();
  // True when n bytes remain and each is a continuation byte (10xxxxxx); it consumes nothing.
  auto more = [&](int n) {
    if (end - p < n) return false;
    for (int k = 0; k < n; k++)
      if ((p[k] & 0xC0) != 0x80) return false;
    return true;
  };
  while (p < end) {
    const unsigned char b = *p++;
    if (b < 0x80) {
      out += (char16_t)b;
    } else if ((b & 0xE0) == 0xC0 && more(1)) {
      out += (char16_t)(((b & 0x1F) << 6) | (p[0] & 0x3F));
      p += 1;
    } else if ((b & 0xF0) == 0xE0 && more(2)) {
      out += (char16_t)(((b & 0x0F) << 12) | ((p[0] & 0x3F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if ((b & 0xF8) == 0xF0 && more(3)) {
      // Four bytes give one code point above U+FFFF, which goes back out as a surrogate pair.
      char32_t u = ((char32_t)(b & 0x07) << 18) | ((p[0] & 0x3F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      p += 3;
      if (u < 0x10000 || u > 0x10FFFF) return false;
      u -= 0x10000;
      out += (char16_t)(0xD800 + (u >> 10));
      out += (char16_t)(0xDC00 + (u & 0x3FF));
    } else {
      return false;
    }
  }
  return true;
}

namespace {

// Writes n zero-padded decimal digits of v at p; returns the end.
char *digits(char *p, unsigned v, int n) {
  // Fills from the right, so a value wider than n keeps only its low n digits.
  for (int k = n - 1; k >= 0; k--, v /= 10) p[k] = (char)('0' + v % 10);
  return p + n;
}

// The text form of a date or a date and time into `out`, whose storage is
// kept from row to row.
void writeTemporal(adodb::ValueKind kind, const adodb::Temporal &t, QByteArray &out) {
  const bool date = kind == adodb::ValueKind::Date;
  // The widths are fixed: 10 for YYYY-MM-DD, and 27 for the date, a space, hh:mm:ss, a point and
  // seven digits. parseTemporal insists on the same lengths.
  out.resize(date ? 10 : 27);
  char *p = out.data();
  p = digits(p, (unsigned)t.year, 4);
  *p++ = '-';
  p = digits(p, (unsigned)t.month, 2);
  *p++ = '-';
  p = digits(p, (unsigned)t.day, 2);
  if (date) return;
  *p++ = ' ';
  p = digits(p, (unsigned)t.hour, 2);
  *p++ = ':';
  p = digits(p, (unsigned)t.minute, 2);
  *p++ = ':';
  p = digits(p, (unsigned)t.second, 2);
  *p++ = '.';
  // Seven digits of 100-nanosecond units: 123456789 ns becomes 1234567, and the last two digits
  // are dropped.
  digits(p, t.nanoseconds / 100, 7);
}

}  // namespace

QByteArray temporalText(adodb::ValueKind kind, const adodb::Temporal &t) {
  QByteArray out;
  writeTemporal(kind, t, out);
  return out;
}

bool parseTemporal(adodb::ValueKind kind, QByteArrayView text, adodb::Temporal &t) {
  const bool date = kind == adodb::ValueKind::Date;
  if (text.size() != (date ? 10 : 27)) return false;
  auto number = [&](int at, int digits, int &into) {
    into = 0;
    for (int k = 0; k < digits; k++) {
      const char ch = text[at + k];
      if (ch < '0' || ch > '9') return false;
      into = into * 10 + (ch - '0');
    }
    return true;
  };
  // Fields are written into t as they are parsed, so on false t may be partly changed.
  int units = 0;
  bool ok = number(0, 4, t.year) && text[4] == '-' && number(5, 2, t.month) && text[7] == '-' && number(8, 2, t.day);
  if (date || !ok) return ok;
  ok = text[10] == ' ' && number(11, 2, t.hour) && text[13] == ':' && number(14, 2, t.minute) && text[16] == ':' &&
       number(17, 2, t.second) && text[19] == '.' && number(20, 7, units);
  // Back from 100-nanosecond units: 1234567 becomes 123456700 ns.
  t.nanoseconds = (quint32)units * 100;
  return ok;
}

// At scale 2, "-12.5" gives magnitude 125 with one digit after the point, then one more factor of
// ten, so -1250. "12.345" is refused at scale 2, "." and "-" are refused for having no digit, and
// a value beyond INT64_MAX is refused before it overflows.
std::optional<qint64> scaledDecimal(QByteArrayView digits, int scale) {
  if (scale < 0 || scale > kMaxDecimalScale) return std::nullopt;
  qsizetype i = 0;
  const bool negative = !digits.isEmpty() && digits[0] == '-';
  if (negative) i++;
  quint64 magnitude = 0;
  int after = -1;  // digits after the point; -1 before it
  bool any = false;
  for (; i < digits.size(); i++) {
    const char ch = digits[i];
    if (ch == '.' && after < 0) {
      after = 0;
      continue;
    }
    if (ch < '0' || ch > '9') return std::nullopt;
    // The check refuses the first digit beyond the scale; a second point falls through to the
    // digit check above and is refused there.
    if (after >= 0 && ++after > scale) return std::nullopt;
    const unsigned d = (unsigned)(ch - '0');
    // Keeps magnitude*10+d at most INT64_MAX, so the negation at the end stays in range; INT64_MIN
    // itself is refused.
    if (magnitude > ((quint64)INT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
    any = true;
  }
  if (!any) return std::nullopt;
  // Pads with zeros up to the scale, counting the digits already written after the point.
  for (int k = after < 0 ? 0 : after; k < scale; k++) {
    if (magnitude > (quint64)INT64_MAX / 10) return std::nullopt;
    magnitude *= 10;
  }
  return negative ? -(qint64)magnitude : (qint64)magnitude;
}

QByteArrayView decimalDigits(qint64 scaled, int scale, char (&buffer)[64]) {
  // 19 digits, with zeros in front up to the scale, a point and a sign.
  static_assert(sizeof buffer >= kMaxDecimalScale + 3 && sizeof buffer >= 22);
  // Taken unsigned so that the magnitude of INT64_MIN can be held.
  quint64 magnitude = scaled < 0 ? 0 - (quint64)scaled : (quint64)scaled;
  char *end = buffer + sizeof buffer, *p = end;
  int written = 0;
  // Writes backwards from the end and runs until at least scale+1 digits exist, so a leading zero
  // appears. For -500 at scale 4 it writes 0, 0, 5, 0, the point, then 0, giving "-0.0500" once
  // the sign is added.
  do {
    if (scale > 0 && written == scale) *--p = '.';
    *--p = (char)('0' + magnitude % 10);
    magnitude /= 10;
    written++;
  } while (magnitude != 0 || written <= scale);
  if (scaled < 0) *--p = '-';
  return QByteArrayView(p, end - p);
}

StoredValue storedForm(const adodb::RowStream &rows, int c, QByteArray &scratch, int scale) {
  StoredValue v;
  // A null column returns the default StoredValue, whose type is Null.
  if (rows.IsNull(c)) return v;
  switch (rows.Columns()[(size_t)c].kind) {
    case adodb::ValueKind::Integer:
      v.type = Stored::Integer;
      v.integer = rows.Integer(c);
      return v;
    case adodb::ValueKind::Real:
      v.type = Stored::Real;
      v.real = rows.Real(c);
      return v;
    case adodb::ValueKind::Decimal:
      // Digits that scaledDecimal refuses stay as text, as they always do at the default scale of
      // -1; digits it accepts are replaced by the scaled integer.
      v.bytes = rows.Digits(c);
      if (const auto scaled = scaledDecimal(v.bytes, scale)) {
        v.type = Stored::Integer;
        v.integer = *scaled;
        v.bytes = {};
        return v;
      }
      v.type = Stored::Text;
      return v;
    case adodb::ValueKind::Text:
      // The text is written into scratch and v.bytes views it, so the next text or date value made
      // with the same scratch overwrites it.
      toUtf8(rows.Text(c), scratch);
      v.type = Stored::Text;
      v.bytes = scratch;
      return v;
    case adodb::ValueKind::Bytes:
      v.type = Stored::Blob;
      v.bytes = rows.Bytes(c);
      return v;
    case adodb::ValueKind::Date:
    case adodb::ValueKind::Timestamp:
      writeTemporal(rows.Columns()[(size_t)c].kind, rows.Time(c), scratch);
      v.type = Stored::Text;
      v.bytes = scratch;
      return v;
  }
  return v;
}

// Text and blob bytes view the statement's memory. A zero-length blob, for which SQLite gives a
// null pointer, becomes an empty view.
StoredValue storedColumn(sqlite3_stmt *st, int i) {
  StoredValue v;
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      v.type = Stored::Integer;
      v.integer = sqlite3_column_int64(st, i);
      break;
    case SQLITE_FLOAT:
      v.type = Stored::Real;
      v.real = sqlite3_column_double(st, i);
      break;
    case SQLITE_TEXT:
      v.type = Stored::Text;
      v.bytes = QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
      break;
    case SQLITE_BLOB: {
      v.type = Stored::Blob;
      const void *blob = sqlite3_column_blob(st, i);
      v.bytes = QByteArrayView(static_cast<const char *>(blob), blob ? sqlite3_column_bytes(st, i) : 0);
      break;
    }
    default:
      break;
  }
  return v;
}

void bindStored(sqlite3_stmt *st, int index, const StoredValue &v) {
  switch (v.type) {
    case Stored::Null:
      sqlite3_bind_null(st, index);
      return;
    case Stored::Integer:
      sqlite3_bind_int64(st, index, v.integer);
      return;
    case Stored::Real:
      sqlite3_bind_double(st, index, v.real);
      return;
    case Stored::Text:
      // An empty view may have no data pointer; binding "" with length 0 stores an empty text or
      // blob rather than NULL.
      sqlite3_bind_text(st, index, v.bytes.data() ? v.bytes.data() : "", (int)v.bytes.size(), SQLITE_STATIC);
      return;
    case Stored::Blob:
      sqlite3_bind_blob(st, index, v.bytes.data() ? v.bytes.data() : "", (int)v.bytes.size(), SQLITE_STATIC);
      return;
  }
}

void sendStored(adodb::ParameterArrays &params, int p, const CarriedColumn &column, const StoredValue &v,
                std::u16string &scratch) {
  if (v.type == Stored::Null) return params.SetNull(p);
  const adodb::ValueKind kind = column.stored;
  adodb::Temporal t;
  // A date column sent as text is checked like any stored date and passed on as ISO 8601; the
  // space at index 10 of a timestamp is turned into 'T'.
  if ((kind == adodb::ValueKind::Date || kind == adodb::ValueKind::Timestamp) &&
      column.sent.kind == adodb::ValueKind::Text) {
    // As ISO 8601 text: "YYYY-MM-DD" or "YYYY-MM-DDThh:mm:ss.fffffff".
    if (v.type != Stored::Text || !parseTemporal(kind, v.bytes, t)) notStoredAs(kind);
    scratch.assign(v.bytes.begin(), v.bytes.end());
    if (kind == adodb::ValueKind::Timestamp) scratch[10] = u'T';
    return params.SetText(p, scratch);
  }
  switch (kind) {
    case adodb::ValueKind::Integer:
      if (v.type != Stored::Integer) notStoredAs(kind);
      return params.SetInteger(p, v.integer);
    case adodb::ValueKind::Real:
      if (v.type != Stored::Real) notStoredAs(kind);
      return params.SetReal(p, v.real);
    case adodb::ValueKind::Decimal:
      // A scaled integer goes back to digits at the scale the column is sent with; a scale outside
      // 0 to kMaxDecimalScale is refused before decimalDigits sees it.
      if (v.type == Stored::Integer) {
        if (column.sent.scale < 0 || column.sent.scale > kMaxDecimalScale) notStoredAs(kind);
        char digits[64];
        return params.SetDigits(p, decimalDigits(v.integer, column.sent.scale, digits));
      }
      if (v.type != Stored::Text) notStoredAs(kind);
      return params.SetDigits(p, v.bytes);
    case adodb::ValueKind::Text:
      // fromUtf8 fails when the bytes are not the generalized UTF-8 that toUtf8 writes.
      if (v.type != Stored::Text || !fromUtf8(v.bytes, scratch)) notStoredAs(kind);
      return params.SetText(p, scratch);
    case adodb::ValueKind::Bytes:
      if (v.type != Stored::Blob) notStoredAs(kind);
      return params.SetBytes(p, v.bytes);
    case adodb::ValueKind::Date:
    case adodb::ValueKind::Timestamp:
      if (v.type != Stored::Text || !parseTemporal(kind, v.bytes, t)) notStoredAs(kind);
      return params.SetTime(p, t);
  }
}

}  // namespace accountset
