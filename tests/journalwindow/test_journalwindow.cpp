// Undo from the window: Ctrl+Z opens the journal window with the window's
// last run selected, 恢复 puts it back after a confirmation, the labels then
// show the period as the server holds it; every refusal says why and
// changes nothing; only the connected server's runs are listed.
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "support/cli_runner.h"
#include "support/journal_folder.h"
#include "support/window_fixture.h"

namespace {

const QString kDatabase = QStringLiteral("ais_p3");  // at 2012/3

// A run from the window; a click right after the last run's end would be
// the second click of a double-click, which the window drops.
void run(MainWindow *w, const QString &count) {
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  w->periodCountEdit()->edit()->setText(count);
  w->runButton()->click();
}

// Ctrl+Z in the main window, in the period box where a run leaves the
// focus, and the journal window it opened.
JournalWindow *pressUndo(MainWindow *w) {
  w->activateWindow();
  QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Z, Qt::ControlModifier);
  return w->findChild<JournalWindow *>();
}

// Changes a journal behind its back with `sql`.
bool tamper(const QString &file, const char *sql) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

class TestJournalWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  void undoTheLastRunFromTheWindow() {
    QTemporaryDir dir;
    JournalFolder folder(dir.path());
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QStringList original = snapshot(f.server, kDatabase);
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("2"));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第1期"));
    f.boxes.clear();

    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QTRY_VERIFY(journals->isVisible());
    const accountset::JournalEntry *selected = journals->selectedEntry();
    QVERIFY(selected);
    QCOMPARE(selected->database, kDatabase);
    QCOMPARE(selected->from + QStringLiteral(" → ") + selected->to, QStringLiteral("2012年3期 → 2012年1期"));
    QCOMPARE(journals->passes()->rowCount(), 2);
    QCOMPARE(journals->passes()->item(1, 1)->text(), QStringLiteral("2012年2期 → 2012年1期"));

    f.boxes.answer = QMessageBox::Yes;
    journals->restoreButton()->click();
    QCOMPARE(snapshot(f.server, kDatabase), original);
    const QStringList said = f.boxes.texts();
    QCOMPARE(said.size(), 2);
    // The question names the account set, the rows and where the module goes.
    QVERIFY2(said[0].contains(kDatabase) && said[0].contains(QStringLiteral("从 2012年1期 恢复为 2012年3期")),
             qPrintable(said[0]));
    QCOMPARE(f.boxes.shown[0].defaultButton, QMessageBox::No);
    QVERIFY2(said[1].contains(QStringLiteral("已恢复 2 期删除的行")), qPrintable(said[1]));
    // The main window shows where the module stands now, and a run goes on
    // from there.
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第3期"));
    QCOMPARE(journals->selectedEntry()->state, accountset::JournalState::Restored);
    QVERIFY(!journals->restoreButton()->isEnabled());
    f.boxes.clear();
    run(w, QStringLiteral("1"));
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第2期"));
  }

  void refusalsChangeNothing_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("said");
    QTest::newRow("the operator answers No") << "no" << QString();
    QTest::newRow("the account set moved since the run") << "moved"
                                                         << "帐套在运行后已变动";
    QTest::newRow("a row of the journal was changed") << "UPDATE rows_1_icbal SET FYear = FYear + 1 WHERE rowid = 1"
                                                      << "已被改动";
    // The counts say which rows a restore expects to find back: counts that
    // matched rows already there would pass the journal off as restored.
    QTest::newRow("the journal's row counts were changed") << "UPDATE passes SET icbal_rows = 0"
                                                           << "已被改动";
  }

  void refusalsChangeNothing() {
    QFETCH(QString, refusal);
    QFETCH(QString, said);
    QTemporaryDir dir;
    JournalFolder folder(dir.path());
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    const QString first = journals->selectedEntry()->path;
    journals->close();
    if (refusal == QLatin1String("moved")) run(w, QStringLiteral("1"));  // a later run moves the module on
    if (refusal.startsWith(QLatin1String("UPDATE"))) QVERIFY(tamper(first, refusal.toUtf8().constData()));
    const QStringList before = snapshot(f.server, kDatabase);
    const QString caption = w->periodAfterLabel()->Caption();
    f.boxes.clear();

    journals = pressUndo(w);
    QVERIFY(journals);
    QVERIFY(journals->select(first, kDatabase));
    QCOMPARE(journals->selectedEntry()->path, first);
    f.boxes.answer = refusal == QLatin1String("no") ? QMessageBox::No : QMessageBox::Yes;
    journals->restoreButton()->click();
    QCOMPARE(snapshot(f.server, kDatabase), before);
    QCOMPARE(w->periodAfterLabel()->Caption(), caption);
    const QStringList texts = f.boxes.texts();
    if (said.isEmpty()) {
      QCOMPARE(texts.size(), 1);  // the question alone
    } else {
      QCOMPARE(texts.size(), 2);
      QVERIFY2(texts[1].contains(said), qPrintable(texts[1]));
    }
  }

  // Runs on another server are not listed: they are put back from the
  // console, which names the server they go to.
  void onlyTheConnectedServersRuns() {
    QTemporaryDir dir;
    JournalFolder folder(dir.path());
    StandinProcess other({QStringLiteral("demo.sql")}, {QStringLiteral("--server-name"), QStringLiteral("OTHER")});
    QVERIFY2(other.started(), qPrintable(other.error()));
    QProcessEnvironment env;
    env.insert(QStringLiteral("ICREVERSE_JOURNAL"), dir.path());
    CliResult r = cli(other,
                      {QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("AIS20190101"), QStringLiteral("-n"),
                       QStringLiteral("1"), QStringLiteral("--yes")},
                      env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    JournalWindow *journals = pressUndo(w);
    QVERIFY(journals);
    QCOMPARE(journals->runs()->rowCount(), 1);
    QCOMPARE(journals->selectedEntry()->database, kDatabase);
  }
};

QTEST_MAIN(TestJournalWindow)
#include "test_journalwindow.moc"
