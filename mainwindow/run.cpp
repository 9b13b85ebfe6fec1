// Click of 反结转: the reverse-closing run, one pass per period, each pass in
// a transaction of its own, checked against the period the window showed and
// journaled before it commits. Change of the count: its validation.
#include <QApplication>

#include "accountset/connect.h"
#include "accountset/journalfolder.h"
#include "accountset/passrunner.h"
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

std::unique_ptr<accountset::Journal> MainWindow::openJournal(const accountset::Settings &settings, qint64 &setId,
                                                             QString &why) {
  const QString folder = accountset::journalFolder();
  if (folder.isEmpty()) return nullptr;  // turned off
  // A balance table the server cannot describe is a broken account set: that
  // error takes the run's failure path.
  auto shapes = accountset::describeTables(*connection_);
  why = accountset::whyNotRestorable(*connection_, shapes);
  if (!why.isEmpty()) return nullptr;
  const QString server = trimSpaces(shared::serverName);
  const QString identity = accountset::serverIdentity(*connection_);
  try {
    auto journal =
        accountset::Journal::create(accountset::newJournalPath(folder, server, chosenDatabase_), server, identity);
    setId = journal->addAccountSet(chosenDatabase_, chosenAccountName_, settings, shapes);
    return journal;
  } catch (const Error &e) {
    why = e.Description();
    return nullptr;
  }
}

QString MainWindow::runPlannedPasses(const accountset::Settings &settings, qint32 count) {
  accountset::Plan plan = accountset::planPasses(settings, accountset::Target{count, std::nullopt});
  std::unique_ptr<accountset::Journal> journal;
  qint64 setId = 0;
  if (!plan.passes.empty()) {
    QString why;
    journal = openJournal(settings, setId, why);
    if (!why.isEmpty()) return QStringLiteral("无法建立反结转日志：%1。反结转没有开始，帐套未做任何改动。").arg(why);
  }
  accountset::PassRunner runner(*connection_, credentials(), chosenDatabase_, journal.get(), setId);
  if (plan.passes.empty() && plan.stopsAtStart) {
    // At the start the batch changes nothing, but it is still sent once: an
    // account set it fails on is reported, not shown as reversed.
    accountset::PassReport report = runner.runAtStart(settings.current);
    if (report.result == accountset::PassReport::Result::Moved) return report.failure;
    if (report.result != accountset::PassReport::Result::Done) return QString::fromUtf8(kRunFailed);
  }
  for (size_t k = 0; k < plan.passes.size(); k++) {
    accountset::PassReport report = runner.run((qint64)k + 1, plan.passes[k]);
    if (report.result == accountset::PassReport::Result::Moved) return report.failure;
    if (report.result != accountset::PassReport::Result::Done) return QString::fromUtf8(kRunFailed);
    progressBar_->setValue(progressBar_->Value() + 1.0f);
    if (!report.failure.isEmpty()) return QString::fromUtf8(kRunFailed);
  }
  // Passes at the start period change nothing: the rest of the run is known
  // to be empty.
  if (plan.stopsAtStart) progressBar_->setValue(progressBar_->Max());
  return QString();
}

QString MainWindow::passesAndFinalDisplay(qint32 count) {
  try {
    accountset::Settings settings;
    if (count > 0) {
      // Settings the batch cannot work from, or a module that moved since the
      // window showed it, refuse the run before anything is shown or sent.
      settings = accountset::readSettings(*connection_);
      if (!settings.problem.isEmpty()) return settings.problem + QStringLiteral("，反结转没有开始。");
      if (!shownPeriod_ || settings.current != *shownPeriod_)
        return accountset::movedMessage(shownPeriod_ ? shownPeriod_->text() : QStringLiteral("窗口所显示的期间"),
                                        settings);
    }
    progressBar_->setVisible(true);
    progressBar_->setMax((float)count);
    progressBar_->setMin(0);
    progressBar_->setValue(0);
    if (count > 0) {
      QString message = runPlannedPasses(settings, count);
      if (!message.isEmpty()) return message;
    }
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
  } catch (const Error &) {
    return QString::fromUtf8(kRunFailed);
  }
  return QString();
}
