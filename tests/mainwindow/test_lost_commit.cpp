// A commit whose answer is lost, and the server out of reach afterwards: the
// window's run and the journal window's restore each say that the outcome is
// unknown and what to check, never that it failed or went through. The
// window reaches the stand-in through a relay; once the server has executed
// the commit (and then stopped answering), the relay goes, and with it every
// way to ask the server.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "accountset/journalfolder.h"
#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "startup/sharedstate.h"
#include "support/cli_runner.h"
#include "support/db_probe.h"
#include "support/journaled_window_fixture.h"
#include "support/tcp_relay.h"
#include "support/windows.h"

namespace {

const QString kDatabase = QStringLiteral("ais_p3");  // at 2012/3
const QString kFailed = QStringLiteral("反结转出错！请检查帐套！");

// Takes the relay away once the account set's settings read `settings` on
// the stand-in itself, that is once the server has committed.
class CutWhenCommitted {
 public:
  CutWhenCommitted(std::unique_ptr<TcpRelay> &relay, const StandinProcess &server, const QString &settings)
      : watcher_([this, &relay, &server, settings] {
          try {
            DbProbe probe(server, kDatabase);
            for (int i = 0; i < 1500 && !stop_; i++) {
              if (probe.icSettings() == settings) {
                relay.reset();
                cut_ = true;
                return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          } catch (const platform::Error &) {
            // not cut: the test says so
          }
        }) {}
  ~CutWhenCommitted() {
    stop_ = true;
    watcher_.join();
  }
  bool cut() const { return cut_; }

 private:
  std::atomic<bool> stop_{false}, cut_{false};
  std::thread watcher_;
};

void run(MainWindow *w, const QString &count) {
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  w->periodCountEdit()->edit()->setText(count);
  w->runButton()->click();
}

}  // namespace

class TestLostCommit : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  // The run's first pass commits; its answer and the server are lost. The
  // window tells the outcome as unknown, says what to look at, keeps the
  // pass's rows in the journal as uncertain, and shows no period it cannot
  // read.
  void aRunWhoseCommitCannotBeConfirmed() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")},
                             {QStringLiteral("--fault"), QStringLiteral("stall-after=commit transaction@1")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    w->setCommandTimeoutSeconds(5);
    auto relay = std::make_unique<TcpRelay>(f.server.port());
    QVERIFY(relay->port() > 0);
    shared::serverName = relay->server();
    f.boxes.clear();
    {
      CutWhenCommitted cut(relay, f.server,
                           QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
      run(w, QStringLiteral("3"));
      QVERIFY(cut.cut());
    }
    QCOMPARE(f.boxes.shown.size(), size_t(1));
    const QStringList lines = f.boxes.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), kFailed);
    QCOMPARE(lines.value(1),
             QStringLiteral("无法确认第 1 次（2012年3期 → 2012年2期）是否已生效：提交时与服务器的连接中断，"
                            "事后也没能向服务器确认。"));
    QCOMPARE(lines.value(2),
             QStringLiteral("请在本窗口重新双击这个帐套，看服务器上现在的期间：为 2012年2期 则这一次已生效，"
                            "为 2012年3期 则没有生效。反结转日志窗口（Ctrl+Z）中这次运行为“待确认”，"
                            "恢复前会先向服务器确认。"));
    QVERIFY2(lines.value(3).startsWith(QStringLiteral("详情：")), qPrintable(f.boxes.shown[0].text));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：（无法读取）"));
    QCOMPARE(w->progressBar()->Value(), 0.0f);
    // The journal keeps the pass as uncertain: a restore settles it from the
    // server, which did commit it.
    const QStringList journals = accountset::journalsIn(f.journalPath());
    QCOMPARE(journals.size(), 1);
    QCOMPARE(sqliteQuery(journals[0], QStringLiteral("select state from passes")),
             QStringList{QStringLiteral("uncertain")});
    // The server in reach again: a next run is refused, changing nothing,
    // until the window has shown a period.
    shared::serverName = f.server.server();
    f.boxes.clear();
    run(w, QStringLiteral("1"));
    QCOMPARE(f.boxes.texts(),
             QStringList{QStringLiteral(
                 "窗口没有显示工业系统现在的期间，反结转没有开始，帐套未做任何改动；请重新双击这个帐套。")});
    QCOMPARE(DbProbe(f.server, kDatabase).icSettings(),
             QStringLiteral("CurrentPeriod=2,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
    // Chosen again, it shows what the server holds, and runs on from there.
    QVERIFY(doubleClickRow(w, kDatabase));
    QCOMPARE(w->periodBeforeLabel()->Caption(), QStringLiteral("反结转前工业当前期间为：2012年第2期"));
  }

  // A restore from the journal window commits; its answer and the server
  // are lost. It is headed as unknown, not as failed, and says how to find
  // out; once the server is in reach, 恢复 again finds the books restored.
  void aRestoreWhoseCommitCannotBeConfirmed() {
    // The run's one pass is the first commit, the restore's the second.
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")},
                             {QStringLiteral("--fault"), QStringLiteral("stall-after=commit transaction@2")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    const QStringList original = snapshot(f.server, kDatabase);
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    w->setCommandTimeoutSeconds(5);
    run(w, QStringLiteral("1"));
    QCOMPARE(w->periodAfterLabel()->Caption(), QStringLiteral("反结账后工业系统当前期间为：2012年第2期"));
    auto relay = std::make_unique<TcpRelay>(f.server.port());
    QVERIFY(relay->port() > 0);
    shared::serverName = relay->server();
    w->activateWindow();
    QTest::keyClick(w->periodCountEdit()->edit(), Qt::Key_Z, Qt::ControlModifier);
    JournalWindow *journals = w->findChild<JournalWindow *>();
    QVERIFY(journals);
    QVERIFY(journals->selectedEntry());
    f.boxes.clear();
    f.boxes.answer = QMessageBox::Yes;
    {
      CutWhenCommitted cut(relay, f.server,
                           QStringLiteral("CurrentPeriod=3,CurrentYear=2012,StartPeriod=1,StartYear=2011"));
      journals->restoreButton()->click();
      QVERIFY(cut.cut());
    }
    // Reached through the relay, the server is typed otherwise than the run
    // recorded it: asked about once more, and answered Yes.
    QStringList said = f.boxes.texts();
    QCOMPARE(said.size(), 3);
    QVERIFY2(said[1].contains(QStringLiteral("服务器自己的名称相同，但输入的服务器名称不同")), qPrintable(said[1]));
    said.removeAt(1);
    QVERIFY2(said[1].startsWith(QStringLiteral("ais_p3（Period three）：恢复结果未知：提交恢复时与服务器的连接中断，"
                                               "无法确认恢复是否已生效")),
             qPrintable(said[1]));
    QVERIFY2(said[1].endsWith(
                 QStringLiteral("\n\n请稍后在本窗口再点“恢复”：它会先向服务器确认，已经恢复的不会再恢复一次。"
                                "也可以在主窗口重新双击这个帐套，看服务器上现在的期间：恢复已生效则为 2012年3期。")),
             qPrintable(said[1]));
    QVERIFY2(!said[1].contains(QStringLiteral("restore")) && !said[1].contains(QStringLiteral("--")),
             qPrintable(said[1]));
    QVERIFY(journals->restoreButton()->isEnabled());
    // The server in reach again: 恢复 asks it first and finds the books back.
    shared::serverName = f.server.server();
    f.boxes.clear();
    w->openJournals();  // as the undo key does: the journal window on the server as connected now
    QVERIFY(journals->selectedEntry());
    journals->restoreButton()->click();
    QVERIFY2(f.boxes.texts().value(1).contains(QStringLiteral("服务器上已是恢复后的样子")),
             qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    QCOMPARE(snapshot(f.server, kDatabase), original);
  }
};

QTEST_MAIN(TestLostCommit)
#include "test_lost_commit.moc"
