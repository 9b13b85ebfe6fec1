#include "accountset/journalformat.h"

#include <QDateTime>
#include <cstdio>

namespace accountset {

namespace {

// feed() of a value that is not null, given as its UTF-8 text.
template <class Hash>
void feedText(Hash &h, QByteArrayView utf8) {
  quint32 n = (quint32)utf8.size();
  char len[5] = {'\1', (char)(n & 0xff), (char)((n >> 8) & 0xff), (char)((n >> 16) & 0xff), (char)(n >> 24)};
  h.addData(QByteArrayView(len, 5));
  h.addData(utf8);
}

// The digest's input: every value with its length, so that no two contents
// feed the same bytes.
template <class Hash>
void feedValue(Hash &h, const QVariant &v) {
  if (v.isNull()) {
    h.addData(QByteArrayView("\0", 1));
    return;
  }
  feedText(h, v.toString().toUtf8());
}

}  // namespace

bool journalFormatReadable(const QString &format) {
  return format == QLatin1String(kJournalFormat) || format == QLatin1String("4");
}

QString rowTable(qint64 accountSet, int table) {
  return QStringLiteral("rows_%1_%2").arg(accountSet).arg(kTables[table]);
}

const char *stateName(PassState s) {
  switch (s) {
    case PassState::Pending:
      return "pending";
    case PassState::Done:
      return "done";
    case PassState::Uncertain:
      return "uncertain";
  }
  return "pending";
}

PassState stateFrom(const QString &s) {
  if (s == QLatin1String("done")) return PassState::Done;
  if (s == QLatin1String("uncertain")) return PassState::Uncertain;
  return PassState::Pending;
}

void feed(JournalDigest &h, const QVariant &v) {
  feedValue(h, v);
}

void feed(QByteArray &bytes, const QVariant &v) {
  struct {
    QByteArray &bytes;
    void addData(QByteArrayView b) { bytes.append(b); }
  } collect{bytes};
  feedValue(collect, v);
}

// feed() of a stored column as text, read straight from the statement.
void feedColumn(JournalDigest &h, sqlite3_stmt *st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) {
    h.addData(QByteArrayView("\0", 1));
    return;
  }
  const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
  feedText(h, QByteArrayView(text, sqlite3_column_bytes(st, i)));
}

// One link of an account set's chain of passes: the link before it and the
// pass's number, state and digest (the columns of `pass`, in that order).
QVariant chainLink(JournalDigest &h, const QVariant &previous, sqlite3_stmt *pass) {
  h.reset();
  feed(h, previous);
  for (int i = 0; i < 3; i++) feedColumn(h, pass, i);
  return QString::fromLatin1(h.finish().toHex());
}

void feedPassHeader(JournalDigest &h, qint64 accountSet, qint64 number, const Pass &pass,
                    const std::array<qint64, kTableCount> &counts) {
  for (qint64 v : {accountSet, number, (qint64)pass.from.year, (qint64)pass.from.period, (qint64)pass.to.year,
                   (qint64)pass.to.period, counts[0], counts[1], counts[2]})
    feed(h, QString::number(v));
}

const char *const kJournalSchema =
    "CREATE TABLE journal_info (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE account_sets (id INTEGER PRIMARY KEY, database TEXT NOT NULL, name TEXT,"
    " before_year TEXT, before_period TEXT, start_year TEXT, start_period TEXT,"
    " after_year TEXT, after_period TEXT, passes INTEGER NOT NULL DEFAULT 0, restored_at TEXT, digest TEXT);"
    "CREATE TABLE columns (account_set INTEGER NOT NULL, table_name TEXT NOT NULL, ordinal INTEGER NOT NULL,"
    " column_name TEXT NOT NULL, type TEXT NOT NULL, is_identity INTEGER NOT NULL, row_table TEXT NOT NULL);"
    "CREATE TABLE passes (account_set INTEGER NOT NULL, pass INTEGER NOT NULL, from_year INTEGER, from_period INTEGER,"
    " to_year INTEGER, to_period INTEGER, icbal_rows INTEGER, icinvbal_rows INTEGER, poinvbal_rows INTEGER,"
    " state TEXT NOT NULL, written_at TEXT, settled_at TEXT, digest TEXT, chain TEXT,"
    " PRIMARY KEY (account_set, pass));";

QString journalNow() {
  return journalTime(QDateTime::currentMSecsSinceEpoch());
}

QString journalTime(qint64 ms) {
  // As Qt writes a UTC time to the millisecond ("2024-03-01T08:15:30.250Z"),
  // without its time zone machinery: every pass writes two.
  const qint64 days = (ms >= 0 ? ms : ms - 86399999) / 86400000, inDay = ms - days * 86400000;
  // The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
  const qint64 z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365,
               doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const qint64 year = yoe + era * 400 + (month <= 2);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", (long long)year,
                (long long)month, (long long)day, (long long)(inDay / 3600000), (long long)(inDay / 60000 % 60),
                (long long)(inDay / 1000 % 60), (long long)(inDay % 1000));
  return QString::fromLatin1(text);
}

}  // namespace accountset
