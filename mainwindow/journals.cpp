// Undo from the main window: Ctrl+Z, the account-set list's context menu
// and, on Windows, the window's system menu open the journal window on the
// connected server, the last run on the account set shown selected; after a
// restore the labels show the period as the server now holds it.
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

#include "journalwindow/journalwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {

const QString kJournalsCommand = QStringLiteral("反结转日志…");
const QString kUndoLastCommand = QStringLiteral("撤销上次反结转…");

// Leaves the undo key to the window: the period box would otherwise take it
// as its own text undo.
class UndoKeyToWindow : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() != QEvent::ShortcutOverride) return false;
    return static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo);
  }
};

}  // namespace

void MainWindow::connectJournalCommands() {
  periodCountEdit_->edit()->installEventFilter(new UndoKeyToWindow(this));
  auto *undo = new QShortcut(QKeySequence::Undo, this);
  undo->setContext(Qt::WindowShortcut);
  connect(undo, &QShortcut::activated, this, [this] { Runtime::dispatch([this] { openJournals(); }); });
  QWidget *list = databaseList_->widget();
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &at) {
    QMenu menu(list);
    menu.addAction(kJournalsCommand);
    QAction *undoLast = menu.addAction(kUndoLastCommand);
    undoLast->setEnabled(!lastJournal_.isEmpty());
    QAction *chosen = menu.exec(list->mapToGlobal(at));
    if (chosen) Runtime::dispatch([this, chosen, undoLast] { openJournals(chosen == undoLast); });
  });
  // The same two commands, the same way, from the system menu.
  systemMenu_.add(kJournalsCommand, [this] { Runtime::dispatch([this] { openJournals(); }); });
  systemMenu_.add(
      kUndoLastCommand, [this] { Runtime::dispatch([this] { openJournals(true); }); },
      [this] { return !lastJournal_.isEmpty(); });
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
  return systemMenu_.nativeEvent(eventType, message, result) || Form::nativeEvent(eventType, message, result);
}

void MainWindow::openJournals(bool undo) {
  QString identity;
  try {
    auto master = accountset::connectTo(credentials(), QStringLiteral("master"));
    identity = accountset::serverIdentity(*master);
  } catch (const Error &e) {
    MsgBox(QStringLiteral("无法连接服务器 %1：%2").arg(trimSpaces(shared::serverName), e.Description()), vbInformation,
           QStringLiteral("反结转日志"));
    return;
  }
  // One journal window per main window: opened again, it is read anew.
  if (!journalWindow_) {
    journalWindow_ = new JournalWindow(credentials(), identity, this);
    journalWindow_->restored = [this](const QString &database) { onRestored(database); };
  } else {
    journalWindow_->reconnect(credentials(), identity);
  }
  // The run to undo is one on the account set this window shows: its own
  // last run there, else the newest there (by another window or the
  // console); never a run on another account set.
  JournalWindow *window = journalWindow_;
  if (lastJournal_.isEmpty() || !window->select(lastJournal_, chosenDatabase_)) window->selectNewest(chosenDatabase_);
  window->show();
  window->raise();
  window->activateWindow();
  window->runs()->setFocus();
  if (undo && window->selectedEntry()) window->restoreButton()->click();
}

void MainWindow::onRestored(const QString &database) {
  if (database != chosenDatabase_ || !accountChosenHere_) return;
  try {
    connectTo(chosenDatabase_);
    showPeriodAfter();
    progressBar_->setVisible(false);
  } catch (const Error &e) {
    MsgBox(QStringLiteral("帐套已恢复，但无法读取它现在的期间：") + e.Description(), vbInformation,
           QStringLiteral("quenmarly"));
  }
}
