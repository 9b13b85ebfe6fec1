#include "support/cli_runner.h"

#include <sqlite3.h>

#include <QProcess>
#include <QRegularExpression>

#include "support/db_probe.h"

namespace {
const QStringList kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"), QStringLiteral("Poinvbal")};
}

QString cliBinary() {
  return QStringLiteral(ICREVERSE_CLI);
}

CliResult cli(const QStringList &args, const QString &password, const QProcessEnvironment &extra) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ICREVERSE_SA_PASSWORD"));
  if (!password.isNull()) env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), password);
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.start(cliBinary(), args);
  p.closeWriteChannel();
  if (!p.waitForFinished(300000)) p.kill();
  return CliResult{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

CliResult cli(const StandinProcess &s, QStringList args, const QProcessEnvironment &env) {
  args.insert(1, QStringLiteral("-S"));
  args.insert(2, s.server());
  return cli(args, s.password(), env);
}

CliResult cliOnTerminal(const QStringList &args, const QString &password, const QByteArray &typed) {
  QString command = QLatin1Char('\'') + cliBinary() + QLatin1Char('\'');
  for (const QString &a : args) command += QStringLiteral(" '") + a + QLatin1Char('\'');
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), password);
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("script"), {QStringLiteral("-qec"), command, QStringLiteral("/dev/null")});
  p.waitForStarted();
  p.write(typed);
  p.waitForFinished(120000);
  CliResult r;
  r.exitCode = p.exitCode();
  r.err = QString::fromUtf8(p.readAllStandardOutput());
  return r;
}

QStringList snapshot(const StandinProcess &s, const QString &database) {
  DbProbe probe(s, database);
  QStringList all;
  for (const QString &t : kTables) {
    QStringList rows = probe.rows(QStringLiteral("select * from %1").arg(t));
    for (QString &r : rows) r.prepend(t + QLatin1Char(':'));
    rows.sort();
    all << rows;
  }
  QStringList profile = probe.rows(QStringLiteral("select FCategory, Fkey, FValue from t_systemprofile"));
  profile.sort();
  return all << profile;
}

QStringList tableRows(const StandinProcess &s, const QString &database, const QString &table) {
  QStringList rows = DbProbe(s, database).rows(QStringLiteral("select * from %1").arg(table));
  for (QString &r : rows) r.prepend(table + QLatin1Char(':'));
  return rows;
}

QStringList sqliteQuery(const QString &file, const QString &sql) {
  QStringList out;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {QStringLiteral("cannot open %1").arg(file)};
  }
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
    out << QStringLiteral("error: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      QStringList cells;
      for (int i = 0; i < sqlite3_column_count(st); i++)
        cells << (sqlite3_column_type(st, i) == SQLITE_NULL
                      ? QStringLiteral("NULL")
                      : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))));
      out << cells.join(QLatin1Char('|'));
    }
    if (rc != SQLITE_DONE) out << QStringLiteral("error: %1").arg(QString::fromUtf8(sqlite3_errmsg(db)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

QStringList journalRows(const QString &file, const QString &rowTable) {
  static const QRegularExpression decimal(QStringLiteral("^(?:decimal|numeric)\\(\\d+,(\\d+)\\)$|^(money|smallmoney)"));
  QList<int> scales;  // by column; -1: not a decimal
  for (const QString &type : sqliteQuery(
           file, QStringLiteral("select type from columns where row_table = '%1' order by ordinal").arg(rowTable))) {
    const auto m = decimal.match(type);
    scales << (!m.hasMatch() ? -1 : m.captured(2).isEmpty() ? m.captured(1).toInt() : 4);
  }
  QStringList rows = sqliteQuery(file, QStringLiteral("select * from %1").arg(rowTable));
  for (QString &r : rows) {
    QStringList cells = r.split(QLatin1Char('|')).mid(1);
    for (qsizetype i = 0; i < cells.size() && i < scales.size(); i++) {
      QString &c = cells[i];
      if (scales[i] <= 0 || c.contains(QLatin1Char('.')) || c == QLatin1String("NULL")) continue;
      const bool negative = c.startsWith(QLatin1Char('-'));
      QString digits = c.mid(negative ? 1 : 0).rightJustified(scales[i] + 1, QLatin1Char('0'));
      digits.insert(digits.size() - scales[i], QLatin1Char('.'));
      c = (negative ? QStringLiteral("-") : QString()) + digits;
    }
    r = cells.join(QLatin1Char('|'));
  }
  return rows;
}
