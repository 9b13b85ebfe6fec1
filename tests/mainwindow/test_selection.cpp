// A double-click in the list of databases: choosing one and showing its period.
#include <QTemporaryDir>
#include <QTest>

#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/db_probe.h"
#include "support/journal_folder.h"
#include "support/message_boxes.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {
// The only message-box text the refused rows accept, compared whole, so any change to the window's
// wording fails every refused row.
const QString kRefused = QStringLiteral("这个数据库不是金蝶帐套，请更换数据库！");
}

class TestSelection : public QObject {
  Q_OBJECT

 private slots:
  // Runs after every test function and every data row; resetRuntime keeps state such as the ended
  // flag from one row out of the next, since each row checks Runtime::ended().
  void cleanup() { resetRuntime(); }

  // Each row names a database loaded from account_sets.sql and the captions expected after
  // double-clicking its row; the refused rows expect the before-label to be left on the bare
  // prefix, which has no trailing colon.
  void paths_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("curPeriod");
    QTest::addColumn<QString>("overPeriod");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("whileOpen");  // periodBeforeLabel while the message is shown
    // Which after-text remains depends on the case: the rows missing CurrentYear or CurrentPeriod
    // expect design, while the database without t_systemprofile keeps after.
    const QString after = QStringLiteral("反结帐以后的当前期间为：");
    const QString design = QStringLiteral("反结转后工业当前期间为：");
    const QString bare = QStringLiteral("反结转前工业当前期间为");
    QTest::newRow("account set") << "ais_p3"
                                 << "反结转前工业当前期间为：2012年第3期" << after << false << "";
    // Padded stored values must show up trimmed inside the caption.
    QTest::newRow("values trimmed") << "ais_padded"
                                    << "反结转前工业当前期间为：2012年第4期" << after << false << "";
    // A NULL year gives empty text between the prefix and the year suffix, not a refusal.
    QTest::newRow("NULL year shows nothing") << "ais_nullyear"
                                             << "反结转前工业当前期间为：年第3期" << after << false << "";
    QTest::newRow("Chinese name") << "账套乙"
                                  << "反结转前工业当前期间为：2013年第7期" << after << false << "";
    QTest::newRow("no CurrentYear row") << "ais_noyear" << bare << design << true << "反结转前工业当前期间为：";
    // The whileOpen value shows the prefix, year and period marker already in the label when the
    // refusal appears, so the label is filled piece by piece and reset to bare only after the box
    // closes.
    QTest::newRow("year but no CurrentPeriod row")
        << "ais_noperiod" << bare << design << true << "反结转前工业当前期间为：2012年第";
    QTest::newRow("no t_systemprofile") << "notaccount" << bare << after << true << "反结转前工业当前期间为：";
  }

  void paths() {
    QFETCH(QString, database);
    QFETCH(QString, curPeriod);
    QFETCH(QString, overPeriod);
    QFETCH(bool, refused);
    QFETCH(QString, whileOpen);
    // Traced records the SQL the window sends, which f.sent() needs in the accepted rows.
    WindowFixture f({QStringLiteral("account_sets.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QString seen;
    // Runs while each message box is up and captures the before-caption at that moment; the
    // refused rows compare it with whileOpen.
    f.boxes.whileOpen = [&](const ShownBox &) { seen = w->periodBeforeLabel()->Caption(); };
    QVERIFY(doubleClickRow(w, database));
    QCOMPARE(w->chosenDatabase(), database);
    QCOMPARE(w->chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为：") + database);
    QCOMPARE(w->periodBeforeLabel()->Caption(), curPeriod);
    QCOMPARE(w->periodAfterLabel()->Caption(), overPeriod);
    if (refused) {
      QCOMPARE(f.boxes.texts(), QStringList({kRefused}));
      QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
      QCOMPARE(seen, whileOpen);
    } else {
      QVERIFY(f.boxes.shown.empty());
      QStringList sent = f.sent();
      // Only the last two statements are checked, so whatever the window sent earlier does not
      // matter; the texts must match exactly, down to the double space and the trailing space.
      QCOMPARE(sent.mid(sent.size() - 2),
               QStringList(
                   {"select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'",
                    "select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' "}));
    }
    // Neither outcome may end the runtime: a refusal leaves the window running.
    QVERIFY(!platform::Runtime::ended());
  }

  // After a valid choice of ais_p3, choosing a database that is refused still moves the choice and
  // its label to the new row rather than back to ais_p3.
  void aRefusedChoiceStaysTheChoice() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(QStringLiteral("ais_p3"));
    QVERIFY(w);
    QVERIFY(doubleClickRow(w, QStringLiteral("notaccount")));
    QCOMPARE(w->chosenDatabase(), QStringLiteral("notaccount"));
    QCOMPARE(w->chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为：notaccount"));
  }

  void doubleClickOnAnEmptyListDoesNothing() {
    // no_catalog.sql leaves the list without rows, so the double-click at (20,20) hits nothing.
    WindowFixture f({QStringLiteral("no_catalog.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    // Drops any box shown while opening, so the check below sees only what the double-click
    // caused.
    f.boxes.clear();
    QTest::mouseDClick(w->databaseList()->view()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(!platform::Runtime::ended());
    QVERIFY(f.boxes.shown.empty());
    // The choice stays at its starting value master, the label keeps only its prefix, and no
    // account counts as chosen here.
    QCOMPARE(w->chosenDatabase(), QStringLiteral("master"));
    QCOMPARE(w->chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为："));
    QVERIFY(!w->accountChosenHere());
  }

  // Names that begin like another database's, or that would mean something
  // inside a connection string: the window names, reads and keeps exactly the
  // database of the row.
  void theChosenDatabaseIsExactlyTheRow_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shown");  // in DataName
    // Each name is both the database and its displayed form; the names hold separators, brackets
    // and braces that would break a naive connection string or a prefix match.
    for (const char *name : {"acc", "acc;x", "X;database=acc", "{braced}", "a]b", "a};b", "账套甲"})
      QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(name);
    // A leading space is shown wrapped in curly quotes so it stays visible, while chosenDatabase
    // keeps the raw name with its space.
    QTest::newRow("leading space") << " lead space"
                                   << "“ lead space”";
  }
  void theChosenDatabaseIsExactlyTheRow() {
    QFETCH(QString, database);
    QFETCH(QString, shown);
    WindowFixture f({QStringLiteral("name_pairs.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(database);
    QVERIFY(w);
    QVERIFY(f.boxes.shown.empty());
    QCOMPARE(w->chosenDatabase(), database);
    QCOMPARE(w->chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为：") + shown);
    QCOMPARE(w->periodBeforeLabel()->Caption(), QStringLiteral("反结转前工业当前期间为：2020年第6期"));
    // The marker read through the window's own connection must equal the row's name, which shows
    // the connection reached that database and no other.
    auto rs = w->connection()->Execute(QStringLiteral("select marker from here"));
    rs->MoveFirst();
    QCOMPARE(rs->Fields(0).Value().toString(), database);
  }

  // A name with spaces at its ends, and the same name without them: the
  // double-click opens exactly the database of the row, and one pass of a
  // run moves that one alone.
  void aNameWithSpacesAtItsEndsIsOpenedAndRunExactly_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shown");  // in DataName
    // Each name is compared untrimmed everywhere; the first two rows differ only in their outer
    // spaces, so trimming would open the wrong database.
    QTest::newRow("spaces at both ends and two inside") << " lead  inner space "
                                                        << "“ lead  inner space ”";
    QTest::newRow("the same name without the spaces at its ends") << "lead  inner space"
                                                                  << "lead  inner space";
    QTest::newRow("a space at the end only") << "trail "
                                             << "“trail ”";
  }
  void aNameWithSpacesAtItsEndsIsOpenedAndRunExactly() {
    QFETCH(QString, database);
    QFETCH(QString, shown);
    WindowFixture f({QStringLiteral("outer_spaces.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    // QTemporaryDir removes its folder when the test returns.
    QTemporaryDir journals;
    JournalFolder folder(journals.path());
    const QStringList all = {QStringLiteral(" lead  inner space "), QStringLiteral("lead  inner space"),
                             QStringLiteral("trail "), QStringLiteral("plain")};
    MainWindow *w = f.openAndChoose(database);
    QVERIFY(w);
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->chosenDatabase(), database);
    QCOMPARE(w->chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为：") + shown);
    QCOMPARE(w->periodBeforeLabel()->Caption(), QStringLiteral("反结转前工业当前期间为：2020年第6期"));
    // The connection's current database must be the untrimmed name.
    QCOMPARE(w->connection()->currentDatabase(), database);
    auto rs = w->connection()->Execute(QStringLiteral("select marker from here"));
    rs->MoveFirst();
    QCOMPARE(rs->Fields(0).Value().toString(), database);
    // One period per run; it moves the chosen database from period 6 to 5.
    w->periodCountEdit()->edit()->setText(QStringLiteral("1"));
    w->runButton()->click();
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2020年第5期"));
    // Only the chosen database may reach period 5 with five rows in each table; every other one
    // must stay at 6/6/6, so a run that reached a trimmed or similar name would fail here.
    for (const QString &other : all)
      QCOMPARE(books(f.server, other), other == database ? QStringLiteral("here %1, period 5, rows 5/5/5").arg(other)
                                                         : QStringLiteral("here %1, period 6, rows 6/6/6").arg(other));
  }

 private:
  // Which database a name reaches and where its books stand, read on master
  // by three-part names: "here <marker>, period P, rows icbal/icinvbal/Poinvbal".
  static QString books(const StandinProcess &server, const QString &database) {
    // Reads go through a separate probe on master with three-part names, so the check does not
    // depend on the window's connection; quoteName lets names with spaces or brackets stand as
    // identifiers.
    DbProbe master(server, QStringLiteral("master"));
    const QString db = accountset::sql::quoteName(database);
    const QStringList here = master.rows(QStringLiteral("select marker from ") + db + QStringLiteral("..here"));
    const QStringList period = master.rows(QStringLiteral("select FValue from ") + db +
                                           QStringLiteral("..t_systemprofile where Fkey = 'CurrentPeriod'"));
    QStringList counts;
    for (const char *table : {"icbal", "icinvbal", "Poinvbal"})
      counts << master.rows(QStringLiteral("select count(*) from ") + db + QStringLiteral("..") + QLatin1String(table));
    // Several rows are joined with commas, so a name that reaches more than one row or none shows
    // up in the comparison.
    return QStringLiteral("here %1, period %2, rows %3")
        .arg(here.join(QLatin1Char(',')), period.join(QLatin1Char(',')), counts.join(QLatin1Char('/')));
  }
};

// QTEST_MAIN builds the application object the window and the simulated mouse events need.
QTEST_MAIN(TestSelection)
#include "test_selection.moc"
