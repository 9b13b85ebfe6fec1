// The main window's system menu on Windows (the menu of the title bar's icon
// and of Alt+Space): the journal commands after a separator, the undo of the
// last run grayed until this window has made one; choosing one does what the
// account-set list's context menu does; a choice while the program is busy
// is dropped. Built for Windows only and run under Wine on the Windows
// platform (the menu is the native window's).
#include <windows.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/busyinput.h"
#include "support/db_probe.h"
#include "support/journaled_window_fixture.h"
#include "support/window_fixture.h"

namespace {

const QString kDatabase = QStringLiteral("ais_p3");  // at 2012/3
const QString kJournals = QStringLiteral("反结转日志…");
const QString kUndoLast = QStringLiteral("撤销上次反结转…");

HWND handleOf(MainWindow *w) {
  return reinterpret_cast<HWND>(w->winId());
}

HMENU systemMenu(MainWindow *w) {
  return GetSystemMenu(handleOf(w), FALSE);
}

QString textAt(HMENU menu, int position) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, (UINT)position, text, 128, MF_BYPOSITION);
  return QString::fromWCharArray(text);
}

// The command of the entry that reads `text`; 0 when the menu has none.
UINT commandOf(HMENU menu, const QString &text) {
  for (int i = 0; i < GetMenuItemCount(menu); i++)
    if (textAt(menu, i) == text) return GetMenuItemID(menu, i);
  return 0;
}

bool grayed(HMENU menu, UINT command) {
  return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// The menu about to open, as Windows tells the window.
void menuOpens(MainWindow *w) {
  SendMessageW(handleOf(w), WM_INITMENU, (WPARAM)systemMenu(w), 0);
}

// A run from the window, past a double-click's time since the last one.
void run(MainWindow *w, const QString &count) {
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  w->periodCountEdit()->edit()->setText(count);
  w->runButton()->click();
}

}  // namespace

class TestSystemMenu : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { resetRuntime(); }
  void cleanup() { resetRuntime(); }

  void entriesAfterASeparator() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    HMENU menu = systemMenu(w);
    QVERIFY(menu);
    const int n = GetMenuItemCount(menu);
    QVERIFY(n >= 3);
    QVERIFY(GetMenuState(menu, (UINT)(n - 3), MF_BYPOSITION) & MF_SEPARATOR);
    QCOMPARE(textAt(menu, n - 2), kJournals);
    QCOMPARE(textAt(menu, n - 1), kUndoLast);
    // Ids the system leaves to windows: below its own, low four bits clear.
    for (UINT id : {commandOf(menu, kJournals), commandOf(menu, kUndoLast)}) {
      QVERIFY(id > 0 && id < 0xF000);
      QCOMPARE(id & 0xF, 0u);
    }
    menuOpens(w);
    QVERIFY(!grayed(menu, commandOf(menu, kJournals)));
    QVERIFY(grayed(menu, commandOf(menu, kUndoLast)));  // no run of this window yet
    run(w, QStringLiteral("1"));
    menuOpens(w);
    QVERIFY(!grayed(menu, commandOf(menu, kUndoLast)));
    QCOMPARE(GetMenuItemCount(menu), n);  // added once
  }

  void choosingAnEntry_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("the journals") << kJournals;
    QTest::newRow("undo the last run") << kUndoLast;
  }

  // Chosen as the menu chooses: WM_SYSCOMMAND posted to the window.
  void choosingAnEntry() {
    QFETCH(QString, entry);
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    run(w, QStringLiteral("1"));
    const QString settings = DbProbe(f.server, kDatabase).icSettings();
    f.boxes.clear();
    f.boxes.answer = QMessageBox::No;
    QVERIFY(PostMessageW(handleOf(w), WM_SYSCOMMAND, commandOf(systemMenu(w), entry), 0));
    QTRY_VERIFY(w->findChild<JournalWindow *>() && w->findChild<JournalWindow *>()->isVisible());
    JournalWindow *journals = w->findChild<JournalWindow *>();
    QVERIFY(journals->selectedEntry());
    QCOMPARE(journals->selectedEntry()->database, kDatabase);
    QCOMPARE(journals->selectedEntry()->from + QStringLiteral(" → ") + journals->selectedEntry()->to,
             QStringLiteral("2012年3期 → 2012年2期"));
    if (entry == kUndoLast) {
      // The question about that run, answered No: nothing changes.
      QTRY_COMPARE(f.boxes.texts().size(), 1);
      QVERIFY2(f.boxes.texts()[0].contains(QStringLiteral("从 2012年2期 恢复为 2012年3期")),
               qPrintable(f.boxes.texts()[0]));
    } else {
      QVERIFY2(f.boxes.shown.empty(), qPrintable(f.boxes.texts().join(QLatin1Char(';'))));
    }
    QCOMPARE(DbProbe(f.server, kDatabase).icSettings(), settings);
  }

  // A choice that arrives while the program works is dropped, as a key or
  // a click would be, not carried out afterwards.
  void aChoiceWhileBusyIsDropped() {
    JournaledWindowFixture f({QStringLiteral("account_sets.sql")});
    QVERIFY2(f.server.started(), qPrintable(f.server.error()));
    MainWindow *w = f.openAndChoose(kDatabase);
    QVERIFY(w);
    const UINT journals = commandOf(systemMenu(w), kJournals);
    QVERIFY(journals);
    {
      platform::BusyInput busy;
      SendMessageW(handleOf(w), WM_SYSCOMMAND, journals, 0);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(!w->findChild<JournalWindow *>());
    // Once the work is over, the same choice opens the journals.
    SendMessageW(handleOf(w), WM_SYSCOMMAND, journals, 0);
    QTRY_VERIFY(w->findChild<JournalWindow *>() && w->findChild<JournalWindow *>()->isVisible());
  }
};

int main(int argc, char **argv) {
  // The system menu belongs to the native window: the Windows platform, not
  // the offscreen one the other window tests use.
  qputenv("QT_QPA_PLATFORM", "windows");
  QApplication app(argc, argv);
  TestSystemMenu test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_systemmenu.moc"
