// The floors the journal is measured against: a plain ODBC client doing the
// same work with nothing of the program's own. It fetches rows with every
// column bound in its C type, 256 rows an array, and writes each value
// exactly into SQLite with one prepared INSERT in one transaction (WAL,
// synchronous=FULL); and it inserts them back with bound parameter arrays of
// 256 rows. Raw ODBC and SQLite calls only.
#pragma once

#include <QString>

// Fetches the result of `query` on a connection made with
// `connectionString` and writes its rows into a new SQLite file; returns
// the rows written. Throws std::runtime_error on any failure.
long long plainJournal(const QString &connectionString, const QString &query, const QString &file);
// Inserts every row of the file written by plainJournal into `table`
// (columns in the same order and types as the query's) in one transaction;
// returns the rows inserted. Throws std::runtime_error on any failure.
long long plainRestore(const QString &connectionString, const QString &table, const QString &file);
