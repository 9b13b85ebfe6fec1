// Load of the main window: the list of databases and its failure paths.
#include <QTemporaryDir>
#include <QTest>

#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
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
    QTemporaryDir dir;
    QString trace = dir.filePath(QStringLiteral("t.log"));
    StandinProcess server({QStringLiteral("discovery.sql")}, StandinProcess::traceArgs(trace));
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    MainWindow *w = openMainWindow(server);
    QVERIFY(boxes.shown.empty());
    QVERIFY(w->isVisible());
    QCOMPARE(listRows(w), QStringList({"demo|", "acc2|Sales", "acc1|"}));
    // the driver switches to the database by itself, the name quoted
    QCOMPARE(readTrace(trace), QStringList({QStringLiteral("USE [master]"), kDiscoveryBatch, kListing}));
    QCOMPARE(w->connectionString(), QStringLiteral("driver={sql server};server=%1;uid=sa;pwd=%2;database=")
                                        .arg(server.server(), server.password()));
    // the state every load leaves
    QCOMPARE(w->periodCountEdit()->Text(), QStringLiteral("1"));
    QVERIFY(!w->progressBar()->Visible());
    QCOMPARE(shared::mainWindowOpened, qint16(1));
    QCOMPARE(shared::chosenDatabase, QStringLiteral("master"));
    // #datacheck lives on the window's connection
    QCOMPARE(w->connection()->Execute(QStringLiteral("select count(*) from #datacheck"))->RecordCount(), 1L);
  }

  void namesShowAsTheyAreTrimmedOnlyAtTheEnds() {
    StandinProcess server({QStringLiteral("odd_names.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    MainWindow *w = openMainWindow(server);
    QCOMPARE(listRows(w), QStringList({"it's \"q\"|", "lead space|padded name", "账套甲|甲公司 2012"}));
  }

  void onlyExcludedDatabasesEndTheProgram() {
    StandinProcess server({QStringLiteral("only_excluded.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    MainWindow *w = openMainWindow(server);
    QVERIFY(platform::Runtime::ended());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].text, QStringLiteral("没有需要反结帐的数据库！"));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("系统提示！"));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Information);
    QVERIFY(!w->isVisible());
  }

  void aServerWithoutTheCatalogueOpensAnEmptyList() {
    StandinProcess server({QStringLiteral("no_catalog.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    MainWindow *w = openMainWindow(server);
    QVERIFY(!platform::Runtime::ended());
    QCOMPARE(boxes.texts(), QStringList({QStringLiteral("无法链接数据库，请切换数据库服务器！")}));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("quenmarly"));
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
    StandinProcess server({QStringLiteral("account_sets.sql")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    MainWindow *first = openMainWindow(server);
    QVERIFY(doubleClickRow(first, QStringLiteral("ais_start")));
    first->periodCountEdit()->edit()->setText(QStringLiteral("7"));
    first->runButton()->click();
    first->switchServerButton()->click();  // 切换服务器
    QVERIFY(!first->isVisible());
    QVERIFY(first->connection()->IsOpen());
    QCOMPARE(first->periodCountEdit()->Text(), QStringLiteral("7"));
    QVERIFY(!first->isUnloaded());
    // cancel the new login: a new main window on the same server
    platform::Form *login = nullptr;
    for (platform::Form *f : platform::Form::loadedForms())
      if (f->Name() == QLatin1String("sqlsrvfrm")) login = f;
    QVERIFY(login);
    static_cast<platform::CommandButton *>(login->control(QStringLiteral("Command2")))->click();
    MainWindow *second = nullptr;
    for (platform::Form *f : platform::Form::loadedForms())
      if (f->Name() == QLatin1String("frmcheck") && f != first) second = static_cast<MainWindow *>(f);
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->periodCountEdit()->Text(), QStringLiteral("1"));
    QVERIFY(!second->progressBar()->Visible());
    QCOMPARE(listRows(second), listRows(first));
    QCOMPARE(shared::chosenDatabase, QStringLiteral("ais_start"));
  }
};

QTEST_MAIN(TestDiscovery)
#include "test_discovery.moc"
