// Where this machine keeps its journals: one file per run, named by time,
// server and database, in the user's local data folder (on Windows under
// %LOCALAPPDATA%, elsewhere under the XDG data home). ICREVERSE_JOURNAL=off
// turns journals off; ICREVERSE_JOURNAL=DIR puts them in DIR.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace accountset {

// The folder for new journals; empty when journals are turned off.
QString journalFolder();
// A new file name in `folder` for a run on `server` and `database` started
// `at` (only letters, digits and "-_." of the names kept), passing over any
// name taken, by a file or a link; the folder is made when missing, private
// to the user. Throws platform::Error when the folder cannot be made.
QString newJournalPath(const QString &folder, const QString &server, const QString &database,
                       const QDateTime &at = QDateTime::currentDateTime());
// Every journal in `folder`, by file name.
QStringList journalsIn(const QString &folder);

// The journal of the last run among this user's journals in `folder`: the
// one created last by the time kept inside it (UTC), whatever the clock or
// time zone said in its name. Journals of other users and files that are
// not journals are passed over, each named in `skipped`. Empty when none.
QString latestJournal(const QString &folder, QStringList &skipped);

}  // namespace accountset
