// Load of the main window: the list of databases and its failure paths.
#include <QTest>

#include "accountset/sql.h"
#include "mainwindow/discovery.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
#include "support/window_fixture.h"
#include "support/windows.h"

namespace {
const QString kDiscoveryBatch = QStringLiteral(
    "create table #datacheck (databasename char(255),checkname char(255)) \r\n"
    "insert into #datacheck (databasename) select name as name from master..sysdatabases \r\n"
    "where name not in('master','model','msdb','northwind','pubs','tempdb')\r\n"
    "update t1 set t1.checkname=t2.cacc_name from #datacheck t1 \r\n"
    "inner join master..t_kdaccount_gl t2 on t1.databasename=t2.cdbname \r\n");
const QString kListing = QStringLiteral("select databasename,isnull(checkname,'') from #datacheck \r\n");
}  // namespace

class TestDiscovery : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { resetRuntime(); }

  void listsDatabasesInReverseOrderWithAccountSetNames() {
    WindowFixture f({QStringLiteral("discovery.sql")}, WindowFixture::Traced);
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QVERIFY(f.boxes.shown.empty());
    QVERIFY(w->isVisible());
    QCOMPARE(listRows(w), QStringList({"demo|", "acc2|Sales", "acc1|"}));
    // the driver switches to the database by itself, the name quoted; after
    // the listing, the names that end in spaces, which #datacheck pads
    QCOMPARE(f.sent(), QStringList({QStringLiteral("USE [master]"), kDiscoveryBatch, kListing,
                                    accountset::sql::namesEndingInSpaceQuery()}));
    QCOMPARE(w->connectionString(), QStringLiteral("driver={sql server};server=%1;uid=sa;pwd=%2;database=")
                                        .arg(f.server.server(), f.server.password()));
    // the state every load leaves
    QCOMPARE(w->periodCountEdit()->Text(), QStringLiteral("1"));
    QVERIFY(!w->progressBar()->Visible());
    QCOMPARE(shared::mainWindowOpened, qint16(1));
    QCOMPARE(w->chosenDatabase(), QStringLiteral("master"));
    // #datacheck lives on the window's connection
    QCOMPARE(w->connection()->Execute(QStringLiteral("select count(*) from #datacheck"))->RecordCount(), 1L);
  }

  // Names are shown as the server holds them, nothing trimmed; one with a
  // space at either end between “ and ”, so that the space is seen.
  void namesShowWithTheSpacesAtTheirEndsSeen() {
    WindowFixture f({QStringLiteral("odd_names.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QCOMPARE(listRows(w), QStringList({"it's \"q\"|", "“ lead space”|“  padded name  ”", "账套甲|甲公司 2012"}));
  }

  // Every row keeps its names exactly as the server holds them, also a name
  // that ends in spaces, which the char(255) columns of #datacheck cannot
  // tell from their padding; the row shows them with the spaces seen.
  void eachRowKeepsItsNamesExactly_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("accountSet");
    QTest::addColumn<QString>("accountSetShown");
    QTest::newRow("spaces at both ends and two inside") << " lead  inner space "
                                                        << "“ lead  inner space ”"
                                                        << "  outer name  "
                                                        << "“  outer name  ”";
    QTest::newRow("the same name without the spaces at its ends") << "lead  inner space"
                                                                  << "lead  inner space"
                                                                  << "inner name"
                                                                  << "inner name";
    QTest::newRow("a space at the end, catalogued without it") << "trail "
                                                               << "“trail ”"
                                                               << "Trail set"
                                                               << "Trail set";
    QTest::newRow("an account-set name that ends in a space") << "plain"
                                                              << "plain"
                                                              << "Plain set "
                                                              << "“Plain set ”";
  }
  void eachRowKeepsItsNamesExactly() {
    QFETCH(QString, database);
    QFETCH(QString, shown);
    QFETCH(QString, accountSet);
    QFETCH(QString, accountSetShown);
    WindowFixture f({QStringLiteral("outer_spaces.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(w->databaseList()->Count(), 4);
    QStringList found;
    for (int i = 1; i <= w->databaseList()->Count(); i++) {
      const platform::ListItem row = w->databaseList()->Item(i);
      if (discovery::databaseOf(row) != database) continue;
      found << row.Text() + QLatin1Char('|') + row.SubItems(1) + QLatin1Char('|') + discovery::accountSetOf(row);
    }
    QCOMPARE(found, QStringList{shown + QLatin1Char('|') + accountSetShown + QLatin1Char('|') + accountSet});
  }

  void onlyExcludedDatabasesEndTheProgram() {
    WindowFixture f({QStringLiteral("only_excluded.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QVERIFY(platform::Runtime::ended());
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    QCOMPARE(f.boxes.shown[0].text, QStringLiteral("没有需要反结帐的数据库！"));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("系统提示！"));
    QCOMPARE(f.boxes.shown[0].icon, QMessageBox::Information);
    QVERIFY(!w->isVisible());
  }

  void aServerWithoutTheCatalogueOpensAnEmptyList() {
    WindowFixture f({QStringLiteral("no_catalog.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.open();
    QVERIFY(!platform::Runtime::ended());
    QCOMPARE(f.boxes.texts(), QStringList({QStringLiteral("无法链接数据库，请切换数据库服务器！")}));
    QCOMPARE(f.boxes.shown[0].title, QStringLiteral("quenmarly"));
    QVERIFY(w->isVisible());
    QCOMPARE(w->databaseList()->Count(), 0);
    QVERIFY(w->connection() && w->connection()->IsOpen());
  }

  // A server that stops answering in the middle of discovery: the window
  // reports it once the statement's time limit (and the driver's wait for the
  // cancel) is over, instead of waiting for ever.
  void aServerThatStallsInDiscoveryIsReported() {
    StandinProcess server({QStringLiteral("discovery.sql")},
                          {QStringLiteral("--fault"), QStringLiteral("stall-after=create table #datacheck@1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    const int saved = MainWindow::defaultCommandTimeoutSeconds;
    MainWindow::defaultCommandTimeoutSeconds = 2;
    MainWindow *w = openMainWindow(server);
    MainWindow::defaultCommandTimeoutSeconds = saved;
    QVERIFY(w);
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("无法链接数据库，请切换数据库服务器！")});
  }

  void aWrongPasswordEndsThroughTheErrorReport() {
    StandinProcess server({QStringLiteral("discovery.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    useServer(server);
    shared::serverPassword = QStringLiteral("wrong");
    auto *w = new MainWindow();
    platform::Runtime::dispatch([w] { w->Show(); });
    QVERIFY(platform::Runtime::ended());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QVERIFY2(boxes.shown[0].text.contains(QStringLiteral("18456")), qPrintable(boxes.shown[0].text));
    QVERIFY(boxes.shown[0].text.contains(QStringLiteral("Login failed for user 'sa'.")));
    QVERIFY(!boxes.shown[0].text.contains(QStringLiteral("wrong")));
    QVERIFY(!w->isVisible());
  }

  void aSwitchLeavesTheOldWindowLoadedAndResetsTheNewOne() {
    WindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *first = f.openAndChoose(QStringLiteral("ais_start"));
    QVERIFY(first);
    first->periodCountEdit()->edit()->setText(QStringLiteral("7"));
    first->runButton()->click();
    first->switchServerButton()->click();  // 切换服务器
    QVERIFY(!first->isVisible());
    QVERIFY(first->connection()->IsOpen());
    QCOMPARE(first->periodCountEdit()->Text(), QStringLiteral("7"));
    QVERIFY(!first->isUnloaded());
    // cancel the new login: a new main window on the same server
    platform::Form *login = nullptr;
    for (platform::Form *form : platform::Form::loadedForms())
      if (form->Name() == QLatin1String("sqlsrvfrm")) login = form;
    QVERIFY(login);
    static_cast<platform::CommandButton *>(login->control(QStringLiteral("Command2")))->click();
    MainWindow *second = nullptr;
    for (platform::Form *form : platform::Form::loadedForms())
      if (form->Name() == QLatin1String("frmcheck") && form != first) second = static_cast<MainWindow *>(form);
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->periodCountEdit()->Text(), QStringLiteral("1"));
    QVERIFY(!second->progressBar()->Visible());
    QCOMPARE(listRows(second), listRows(first));
    QCOMPARE(first->chosenDatabase(), QStringLiteral("ais_start"));
    // the new window chose nothing yet: the earlier choice, on the earlier
    // server, is not its own
    QCOMPARE(second->chosenDatabase(), QStringLiteral("master"));
    QVERIFY(!second->accountChosenHere());
  }
};

QTEST_MAIN(TestDiscovery)
#include "test_discovery.moc"
