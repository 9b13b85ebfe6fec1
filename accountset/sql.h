// Every SQL text the window and the console program send, each written once.
// Texts that take a name or value quote it here; callers never splice text
// into SQL themselves.
#pragma once

#include <QString>
#include <QStringList>

#include "accountset/period.h"

namespace accountset::sql {

// ---- discovery and the chosen account set (the window) ----
// On master: fills the temporary table #datacheck with every database but
// the system and sample ones, and the account-set names of the catalogue.
QString discoveryBatch();
// On master, on the same connection: the rows of #datacheck.
QString listingQuery();
// On master: the names #datacheck cannot carry whole. Its char(255) columns
// pad every value with spaces, so a name that ends in spaces reads there as
// one without them. Every database whose name, or whose account-set name in
// the catalogue, ends in a space, as the server holds them: database name,
// account-set name (NULL when the catalogue has none).
QString namesEndingInSpaceQuery();
// On an account set: the inventory module's current year and period.
QString currentYearQuery();
QString currentPeriodQuery();
// On an account set: one pass of the reverse closing.
QString reverseClosingBatch();

// ---- the module's settings ----
// The four settings a pass reads, with the batch's own conditions, as one
// row: current year, current period, start year, start period.
QString settingsQuery();
// The same row, read with update locks held to the end of the transaction:
// no other run can move the module until this pass commits or rolls back.
QString lockedSettingsQuery();
// A new transaction and, in the same request, the locked read above: the
// first round trip of a pass.
QString beginPassQuery();
// The same row for a database named in the query (three-part names), for
// listing many account sets on one connection.
QString settingsQueryOf(const QString &database);

// ---- the catalogue and the server ----
// The catalogued account sets that exist: database name, account-set name.
QString catalogueQuery();
// The account-set name the catalogue gives one database.
QString catalogueNameQuery(const QString &database);
// Every database but the system ones, with its catalogue name (list).
QString databasesQuery();
// The catalogue itself: database name, account-set name.
QString catalogueListQuery();
// The server's own name, as it knows itself, and when its master database
// was made (to the millisecond): two servers with one name (a cloned or
// renamed machine) seldom share the second.
QString serverIdentityQuery();

// ---- balance rows: preview, journal, restore ----
// The shape of a balance table, from an empty result.
QString describeTableQuery(const QString &table);
// Per year and period, how many rows of `table` lie at or after each
// (year, lowest period) given.
// The name under which the server holds the database `name` matches (on a
// server that ignores case, A1 for a1); no row when it has none.
QString databaseNameQuery(const QString &name);

QString rowCountsQuery(const QString &table, const QList<YearPeriod> &fromPeriods);
// Every row of `table` in the periods passes from `fromPeriods` delete
// (each year from its period on), locked until the transaction ends.
QString rowsInPeriodsQuery(const QString &table, const QList<YearPeriod> &fromPeriods);
// The rows one pass at `at` deletes from `table`, locked until the pass ends.
QString passRowsQuery(const QString &table, const YearPeriod &at);
// An insert of zero rows in the shape a restore inserts: refused up front
// by a server that would refuse the restore (computed columns, identity
// columns without IDENTITY_INSERT, missing columns).
QString insertProbe(const QString &table, const QStringList &columns, bool identityInsert);
// The head of a restore's insert: "insert into t ([a], [b]) values ".
QString insertHead(const QString &table, const QStringList &columns);
// SET IDENTITY_INSERT for a table.
QString identityInsert(const QString &table, bool on);
// Puts the module's current year and period back to stored values (text or
// NULL, as they were read).
QString restorePeriodBatch(const QString &year, bool yearNull, const QString &period, bool periodNull);

// ---- quoting ----
// A name quoted for T-SQL: [name] with "]" doubled.
QString quoteName(const QString &name);
// A text as an N'...' literal.
QString quoteText(const QString &text);

}  // namespace accountset::sql
