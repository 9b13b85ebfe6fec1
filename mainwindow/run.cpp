// Click of 反结转: the reverse-closing run, one pass per period, each pass in
// a transaction of its own, checked against the period the window showed and
// journaled before it commits. Change of the count: its validation.
#include "accountset/run.h"

#include <QApplication>

#include "accountset/connect.h"
#include "accountset/journalfolder.h"
#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/periodcount.h"
#include "platform/busyinput.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {
const char *kRunFailed = "反结转出错！请检查帐套！";
const char *kInvalidCount = "录入期数不合法，请修改！";

// A run refused because its rows could not be journaled.
QString noJournal(const QString &why) {
  return QStringLiteral("无法建立反结转日志：%1。反结转没有开始，帐套未做任何改动。").arg(why);
}
}  // namespace

void MainWindow::onPeriodCountChanged() {
  if (!periodcount::isValid(periodCountEdit_->Text()))
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
}

void MainWindow::onRunClicked() {
  // The second click of a double-click, or a second Enter right after a run,
  // is not a second run.
  if (lastRunEnd_.isValid() && lastRunEnd_.elapsed() < QApplication::doubleClickInterval()) return;
  // A text the validation refuses is refused here too: nothing is run on it.
  if (!periodcount::isValid(periodCountEdit_->Text())) {
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  runPasses(*periodcount::parse(periodCountEdit_->Text()));
}

void MainWindow::runPasses(qint32 count) {
  // Only a choice made in this window, whose period it showed, is run on.
  if (!accountChosenHere_) {
    MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  QString message;
  {
    // Input given while the run holds the window is dropped, before any
    // message; a failure to connect ends the program through the report.
    BusyInput busy;
    connectTo(chosenDatabase_);
    message = passesAndFinalDisplay(count);
  }
  lastRunEnd_.start();
  if (!message.isEmpty()) MsgBox(message, vbInformation, QStringLiteral("quenmarly"));
}

std::unique_ptr<accountset::Journal> MainWindow::openJournal(const accountset::PreparedRun &prepared, qint64 &setId,
                                                             QString &why) {
  if (accountset::journalFolder().isEmpty()) return nullptr;  // turned off
  const QString identity = accountset::serverIdentity(*connection_);
  try {
    auto journal = accountset::createRunJournal(QString(), shared::serverName, chosenDatabase_, identity);
    setId = journal->addAccountSet(chosenDatabase_, chosenAccountName_, prepared.settings, prepared.shapes);
    return journal;
  } catch (const Error &e) {
    why = e.Description();
    return nullptr;
  }
}

QString MainWindow::refusal(const accountset::PreparedRun &prepared) const {
  switch (prepared.refusal) {
    case accountset::PreparedRun::Refusal::UnusableSettings:
      return prepared.settings.problem + QStringLiteral("，反结转没有开始。");
    case accountset::PreparedRun::Refusal::Moved:
      return accountset::movedMessage(shownPeriod_ ? shownPeriod_->text() : QStringLiteral("窗口所显示的期间"),
                                      prepared.settings);
    case accountset::PreparedRun::Refusal::NotRestorable:
      return QStringLiteral("无法建立反结转日志：%1。反结转没有开始，帐套未做任何改动。")
          .arg(prepared.whyNotRestorable);
    case accountset::PreparedRun::Refusal::None:
      break;
  }
  return QString();
}

QString MainWindow::runPrepared(const accountset::PreparedRun &prepared) {
  std::unique_ptr<accountset::Journal> journal;
  qint64 setId = 0;
  if (!prepared.plan.passes.empty()) {
    QString why;
    journal = openJournal(prepared, setId, why);
    if (!why.isEmpty()) return noJournal(why);
  }
  if (journal) lastJournal_ = journal->path();
  accountset::RunHooks hooks;
  hooks.passDone = [this](qint64, const accountset::Pass &, const accountset::PassReport &) {
    progressBar_->setValue(progressBar_->Value() + 1.0f);
  };
  const accountset::RunReport report =
      accountset::runPasses(*connection_, credentials(), chosenDatabase_, prepared, journal.get(), setId, hooks);
  if (report.end != accountset::RunReport::End::Done)
    return report.ending.result == accountset::PassReport::Result::Moved ? report.ending.problem
                                                                         : QString::fromUtf8(kRunFailed);
  // Passes at the start period change nothing: the rest of the run is known
  // to be empty.
  if (prepared.plan.stopsAtStart) progressBar_->setValue(progressBar_->Max());
  return QString();
}

QString MainWindow::passesAndFinalDisplay(qint32 count) {
  try {
    std::optional<accountset::PreparedRun> prepared;
    if (count > 0) {
      // Settings the batch cannot work from, a module that moved since the
      // window showed it, or rows that could not be put back refuse the run
      // before anything is shown or sent.
      prepared =
          accountset::prepareRun(*connection_, accountset::Target{count, std::nullopt},
                                 accountset::Expected{true, shownPeriod_}, !accountset::journalFolder().isEmpty());
      const QString refused = refusal(*prepared);
      if (!refused.isEmpty()) return refused;
    }
    progressBar_->setVisible(true);
    progressBar_->setMax((float)count);
    progressBar_->setMin(0);
    progressBar_->setValue(0);
    if (prepared) {
      QString message = runPrepared(*prepared);
      if (!message.isEmpty()) return message;
    }
    showPeriodAfter();
  } catch (const Error &) {
    return QString::fromUtf8(kRunFailed);
  }
  return QString();
}

void MainWindow::showPeriodAfter() {
  std::shared_ptr<adodb::Recordset> rs = connection_->Execute(accountset::sql::currentYearQuery());
  rs->MoveFirst();
  const QString year = adodb::FieldText(*rs, 0);
  periodAfterLabel_->setCaption(QStringLiteral("反结账后工业系统当前期间为：") + year + QStringLiteral("年第"));
  rs = connection_->Execute(accountset::sql::currentPeriodQuery());
  rs->MoveFirst();
  const QString period = adodb::FieldText(*rs, 0);
  periodAfterLabel_->setCaption(periodAfterLabel_->Caption() + period + QStringLiteral("期"));
  progressBar_->setVisible(false);
  // What the window shows now is where a next run must find the module.
  shownPeriod_ = shownPeriod(year, period);
}
