// The console's restore shows how many rows are back so far on standard
// error when that is a terminal (a pseudo-terminal here), redrawn in place a
// block of rows at a time; on a pipe it writes no such line. Either way the
// books are back exactly and standard output says what was put back.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/cli_runner.h"

namespace {

// At 2012/12, 200 rows per table in every period: two periods are 1,200
// rows, several blocks of a restore.
const QString kLarge = QStringLiteral("ais_large");

// Runs icreverse-cli with standard error on a new pseudo-terminal (standard
// output and input stay pipes); what the terminal received is in `err`.
CliResult cliWithTerminalErr(const StandinProcess &s, const QStringList &args, const QProcessEnvironment &extra) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {-1, QString(), QStringLiteral("no pty")};
  fcntl(master, F_SETFD, FD_CLOEXEC);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ICREVERSE_SA_PASSWORD"), s.password());
  env.insert(extra);
  p.setProcessEnvironment(env);
  p.setChildProcessModifier([slave] { dup2(slave, STDERR_FILENO); });
  QStringList all = args;
  all.insert(1, QStringLiteral("-S"));
  all.insert(2, s.server());
  p.start(cliBinary(), all);
  close(slave);
  p.closeWriteChannel();
  // The terminal is read while the program runs, so that it never blocks
  // on a full one.
  QByteArray terminal;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  auto drain = [&] {
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) terminal.append(buffer, n);
  };
  while (!p.waitForFinished(50)) {
    drain();
    if (p.state() == QProcess::NotRunning) break;
  }
  drain();
  close(master);
  return CliResult{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(terminal)};
}

// The counts of the bar's redraws on standard error: "656/1200 行" each.
QList<qint64> barCounts(const QString &err, qint64 total) {
  QList<qint64> counts;
  const QRegularExpression step(QStringLiteral("(\\d+)/%1 行").arg(total));
  for (auto it = step.globalMatch(err); it.hasNext();) counts << it.next().captured(1).toLongLong();
  return counts;
}

}  // namespace

class TestRestoreProgress : public QObject {
  Q_OBJECT

 private slots:
  void progressOnATerminalOnly_data() {
    QTest::addColumn<bool>("terminal");
    QTest::newRow("standard error a terminal") << true;
    QTest::newRow("standard error a pipe") << false;
  }

  void progressOnATerminalOnly() {
    QFETCH(bool, terminal);
    QTemporaryDir dir;
    StandinProcess server({QStringLiteral("large_balances.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
    const QStringList original = snapshot(server, kLarge);
    CliResult r = cli(server,
                      {QStringLiteral("run"), QStringLiteral("-d"), kLarge, QStringLiteral("-n"), QStringLiteral("2"),
                       QStringLiteral("--yes")},
                      env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY(snapshot(server, kLarge) != original);

    const QStringList restore = {QStringLiteral("restore"), QStringLiteral("--journal"), QStringLiteral("latest"),
                                 QStringLiteral("--yes")};
    r = terminal ? cliWithTerminalErr(server, restore, env) : cli(server, restore, env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(QStringLiteral("已恢复 2 期删除的行（icbal 400 行、icinvbal 400 行、Poinvbal 400 行）")),
             qPrintable(r.out));
    QCOMPARE(snapshot(server, kLarge), original);

    const QList<qint64> counts = barCounts(r.err, 1200);
    if (!terminal) {
      QVERIFY2(counts.isEmpty(), qPrintable(r.err));
      return;
    }
    // Redrawn in place, from nothing to every row, a block (256 rows) at a
    // time, and the line ended once it is full.
    QVERIFY2(counts.size() >= 6 && counts.size() <= 12, qPrintable(r.err));
    QCOMPARE(counts.front(), 0);
    QCOMPARE(counts.back(), 1200);
    for (qsizetype i = 1; i < counts.size(); i++) {
      QVERIFY2(counts[i] > counts[i - 1] && counts[i] - counts[i - 1] <= 256, qPrintable(r.err));
    }
    QVERIFY2(r.err.count(QLatin1Char('\r')) >= counts.size(), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("1200/1200 行\x1b[K\r\n")), qPrintable(r.err));
  }
};

QTEST_GUILESS_MAIN(TestRestoreProgress)
#include "test_restore_progress.moc"
