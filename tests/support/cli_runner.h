// Runs the real icreverse-cli against a stand-in, and reads an account set
// whole, for the console program's tests.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/standin_process.h"

struct CliResult {
  int exitCode = -1;
  QString out, err;
};

// Runs icreverse-cli with `password` in ICREVERSE_SA_PASSWORD (unless it is
// null), standard input closed, and `env` added to the environment.
CliResult cli(const QStringList &args, const QString &password, const QProcessEnvironment &env = {});
// The same with "-S <the stand-in>" after the command.
CliResult cli(const StandinProcess &s, QStringList args, const QProcessEnvironment &env = {});
// Runs icreverse-cli on a terminal of its own (a pseudo-terminal made by
// script(1)), with `password` in ICREVERSE_SA_PASSWORD and `typed` written
// to the terminal; what it wrote is in `err` (a terminal has one stream).
CliResult cliOnTerminal(const QStringList &args, const QString &password, const QByteArray &typed);
// The program's path.
QString cliBinary();

// Every row of the three balance tables and every setting, sorted, as text.
QStringList snapshot(const StandinProcess &s, const QString &database);
// Rows of one table, "table:v1|v2|..." with NULL for NULL.
QStringList tableRows(const StandinProcess &s, const QString &database, const QString &table);
// A query on an SQLite file (a journal); each row's columns joined by '|',
// NULL as "NULL".
QStringList sqliteQuery(const QString &file, const QString &sql);
// The rows a journal keeps in `rowTable` ("rows_1_icbal"), each "v1|v2|..."
// without the pass, a decimal the file holds as an integer scaled by its
// column's scale shown with that many digits after the point, as the server
// shows it.
QStringList journalRows(const QString &file, const QString &rowTable);
