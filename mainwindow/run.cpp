// Click of 反结转: the reverse-closing run, one pass per period, each pass in
// a transaction of its own. Change of the count: its validation.
#include <QApplication>

#include "mainwindow/accountsetsql.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/periodcount.h"
#include "platform/busyinput.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {
const char *kRunFailed = "反结转出错！请检查帐套！";
const char *kInvalidCount = "录入期数不合法，请修改！";
}  // namespace

void MainWindow::onPeriodCountChanged() {
  if (!periodcount::isValid(periodCountEdit->Text()))
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
}

void MainWindow::onRunClicked() {
  // The second click of a double-click, or a second Enter right after a run,
  // is not a second run.
  if (lastRunEnd_.isValid() && lastRunEnd_.elapsed() < QApplication::doubleClickInterval()) return;
  // A text the validation refuses is refused here too: nothing is run on it.
  if (!periodcount::isValid(periodCountEdit->Text())) {
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  std::optional<qint32> count = periodcount::parse(periodCountEdit->Text());
  if (!count) throw Error(kOverflow, QStringLiteral("Overflow"));
  runPasses(*count);
}

void MainWindow::runPasses(qint32 count) {
  // The shared choice may name a database chosen on another server: only a
  // choice made in this window is run on.
  if (!accountChosenHere_) {
    MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  bool failed = false;
  {
    // Input given while the run holds the window is dropped, before any
    // message; a failure to connect ends the program through the report.
    BusyInput busy;
    connectTo(shared::chosenDatabase);
    try {
      passesAndFinalDisplay(count);
    } catch (const Error &) {
      failed = true;
    }
  }
  lastRunEnd_.start();
  if (failed) MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
}

std::optional<qint64> MainWindow::passesThatCanChange() {
  std::shared_ptr<adodb::Recordset> rs;
  try {
    rs = connection->Execute(accountsetsql::passSettingsQuery());
    rs->MoveFirst();
  } catch (const Error &) {
    return std::nullopt;  // the passes will meet the same trouble and report it
  }
  qint64 v[4];
  for (short i = 0; i < 4; i++) {
    std::optional<qint32> n = periodcount::settingValue(rs->Fields(i).Value());
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  const qint64 year = v[0], period = v[1], startYear = v[2], startPeriod = v[3];
  // Each pass moves one period back; outside these bounds the start is never
  // met exactly and every pass may change something.
  if (period < 1 || period > 12 || startPeriod < 1 || startPeriod > 12) return std::nullopt;
  qint64 steps = (year * 12 + period) - (startYear * 12 + startPeriod);
  if (steps < 0) return std::nullopt;
  return steps;
}

void MainWindow::passesAndFinalDisplay(qint32 count) {
  progressBar->setVisible(true);
  progressBar->setMax((float)count);
  progressBar->setMin(0);
  progressBar->setValue(0);
  qint32 left = count;
  while (left > 0) {
    // Passes at the start period change nothing: once the account set stands
    // there, the rest of the run is known to be empty.
    std::optional<qint64> useful = passesThatCanChange();
    if (useful && *useful == 0) {
      progressBar->setValue(progressBar->Max());
      break;
    }
    qint64 batch = useful ? qMin<qint64>(*useful, left) : left;
    for (qint64 i = 0; i < batch; i++) {
      // A pass is all or nothing: a failure in its middle must not leave the
      // balances deleted while the period still stands.
      connection->BeginTrans();
      try {
        connection->Execute(accountsetsql::reverseClosingBatch());
        connection->CommitTrans();
      } catch (const Error &) {
        try {
          connection->RollbackTrans();
        } catch (const Error &) {
          // a lost connection has rolled back on the server already
        }
        throw;
      }
      left -= 1;
      progressBar->setValue(progressBar->Value() + 1.0f);
    }
  }
  std::shared_ptr<adodb::Recordset> rs = connection->Execute(accountsetsql::currentYearQuery());
  rs->MoveFirst();
  periodAfterLabel->setCaption(QStringLiteral("反结账后工业系统当前期间为：") + adodb::FieldText(*rs, 0) +
                               QStringLiteral("年第"));
  rs = connection->Execute(accountsetsql::currentPeriodQuery());
  rs->MoveFirst();
  periodAfterLabel->setCaption(periodAfterLabel->Caption() + adodb::FieldText(*rs, 0) + QStringLiteral("期"));
  progressBar->setVisible(false);
}
