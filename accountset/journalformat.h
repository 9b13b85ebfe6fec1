// What a journal file holds: its tables, the names of its row tables and of
// pass states, and the input of its digests (every value with its length,
// the passes of an account set chained one to the next).
#pragma once

#include <sqlite3.h>

#include <QString>
#include <QVariant>
#include <array>

#include "accountset/journal.h"
#include "accountset/journalkey.h"

namespace accountset {

constexpr const char *kJournalProgram = "icreverse";
// The format written; format 4, which held every decimal as its digits, is
// read as well.
constexpr const char *kJournalFormat = "5";
bool journalFormatReadable(const QString &format);
// The formats read, as the refusal of another one names them.
constexpr const char *kJournalFormatsRead = "4、5";
// The file's tables, as one script.
extern const char *const kJournalSchema;

// The table that holds the rows of one balance table of an account set.
QString rowTable(qint64 accountSet, int table);
const char *stateName(PassState s);
PassState stateFrom(const QString &s);
// The time written into the file: UTC, to the millisecond.
QString journalNow();
// A time given in milliseconds since 1970 (UTC) in that form.
QString journalTime(qint64 msSinceEpoch);

// The digest's input: every value with its length, so that no two contents
// feed the same bytes.
void feed(JournalDigest &h, const QVariant &v);
// The same bytes appended to `bytes`, to be fed later, at once.
void feed(QByteArray &bytes, const QVariant &v);
// feed() of a stored column as text, read straight from the statement.
void feedColumn(JournalDigest &h, sqlite3_stmt *st, int i);
// One link of an account set's chain of passes: the link before it and the
// pass's number, state and digest (the columns of `pass`, in that order),
// coded by `h` (started anew here, under its key).
QVariant chainLink(JournalDigest &h, const QVariant &previous, sqlite3_stmt *pass);
// The pass's own fields, after its rows.
void feedPassHeader(JournalDigest &h, qint64 accountSet, qint64 number, const Pass &pass,
                    const std::array<qint64, kTableCount> &counts);

}  // namespace accountset
