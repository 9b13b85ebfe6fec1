// The window's undo: this user's journals of runs on the connected server,
// newest first, each run's passes, and 恢复, which puts a run back with the
// same rules and refusals as the console's restore (the shared restore).
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "accountset/connect.h"
#include "accountset/journallist.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace platform {
class PaintingBusyInput;
}

class JournalWindow : public QDialog {
 public:
  // Lists the journals of the server that `credentials` reach, the one
  // whose own name is `serverIdentity`.
  JournalWindow(accountset::Credentials credentials, QString serverIdentity, QWidget *parent = nullptr);

  // Selects the entry of `path` for `database`; false when it is not listed.
  bool select(const QString &path, const QString &database);
  // Selects the newest run on `database`; false, with nothing selected,
  // when none is listed.
  bool selectNewest(const QString &database);
  // Reads the journals again, keeping the selection where it can.
  void reload();
  // The server connected to now (after a switch of server), read anew.
  void reconnect(accountset::Credentials credentials, QString serverIdentity);

  // For tests and automation.
  QLabel *heading() const { return heading_; }
  QTableWidget *runs() const { return runs_; }
  QTableWidget *passes() const { return passes_; }
  QPushButton *restoreButton() const { return restoreButton_; }
  // Shown while a restore runs: the rows put back so far of its total.
  QProgressBar *progressBar() const { return progress_; }
  // The entry of the selected row; null when none is selected.
  const accountset::JournalEntry *selectedEntry() const;

  // Called when an account set was put back (its module now stands
  // elsewhere).
  std::function<void(const QString &database)> restored;
  // Called while a restore runs, each time the bar has moved on and the
  // window has been painted: the rows put back so far, of the total.
  std::function<void(qint64 rowsDone, qint64 rowsTotal)> progressed;

 private:
  bool sameServerName(const accountset::JournalEntry &e) const;
  void showPasses();
  void onRestore();
  // Restores the selected entry, the window kept painted by `busy`;
  // returns what to tell the operator.
  // Restores the run `entry` on the server connected to; one that is
  // perhaps another than the run's (otherServerText) only when
  // `otherServerConfirmed`. Returns what to say.
  QString restoreSelected(const accountset::JournalEntry &entry, platform::PaintingBusyInput &busy,
                          bool otherServerConfirmed);
  // Moves the bar on to `rowsDone` of `rowsTotal` and lets the window paint.
  void showProgress(qint64 rowsDone, qint64 rowsTotal, platform::PaintingBusyInput &busy);

  accountset::Credentials credentials_;
  QString serverIdentity_;
  std::vector<accountset::JournalEntry> entries_;  // in the rows' order
  QLabel *heading_ = nullptr;
  QTableWidget *runs_ = nullptr;
  QTableWidget *passes_ = nullptr;
  QPushButton *restoreButton_ = nullptr;
  QProgressBar *progress_ = nullptr;
};
