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
const QString kPeriodAfter = QStringLiteral("反结账后工业系统当前期间为：");

// How long reading the period back after a failed run may wait for the
// server, to log in and to answer: a server that has just failed may be gone.
constexpr int kReadBackSeconds = 30;

// A run refused because its rows could not be journaled.
QString noJournal(const QString &why) {
  return QStringLiteral("无法建立反结转日志：") + why + QStringLiteral("。反结转没有开始，帐套未做任何改动。");
}

// The system's own failure message, then what became of the books.
QString runFailed(const QString &what, const QString &detail = QString()) {
  QString text = QString::fromUtf8(kRunFailed) + QLatin1Char('\n') + what;
  if (!detail.isEmpty()) text += QStringLiteral("\n详情：") + detail;
  return text;
}

// Pass `number` of the plan; 0, the batch once at the start period, goes
// from the start period to itself.
accountset::Pass passOf(const accountset::PreparedRun &prepared, qint64 number) {
  if (number == 0) return accountset::Pass{prepared.settings.current, prepared.settings.current};
  return prepared.plan.passes[(size_t)number - 1];
}

// The pass a run ended on: "第 2 次（2012年2期 → 2012年1期）".
QString passText(const accountset::PreparedRun &prepared, qint64 number) {
  if (number == 0) return QStringLiteral("在启用期间的那一次");
  const accountset::Pass pass = passOf(prepared, number);
  return QStringLiteral("第 %1 次（%2 → %3）").arg(QString::number(number), pass.from.text(), pass.to.text());
}

// The passes that went through before the one the run ended on.
QString passesBefore(const accountset::RunReport &report) {
  return QStringLiteral("之前的 %1 次已生效").arg(QString::number(report.passesDone));
}

// A pass rolled back: nothing of it stays.
QString passFailed(const accountset::PreparedRun &prepared, const accountset::RunReport &report) {
  const QString pass = passText(prepared, report.endedAt) + QStringLiteral("没有生效，");
  return runFailed(report.passesDone == 0
                       ? pass + QStringLiteral("帐套未做任何改动。")
                       : pass + QStringLiteral("这一次没有改动帐套；") + passesBefore(report) + QStringLiteral("。"),
                   report.ending.problem);
}

// A pass whose commit was sent and whose answer was lost, and the server
// could not be asked afterwards.
QString passUncertain(const accountset::PreparedRun &prepared, const accountset::RunReport &report, bool journaled) {
  const accountset::Pass pass = passOf(prepared, report.endedAt);
  QString text = QStringLiteral("无法确认") + passText(prepared, report.endedAt) +
                 QStringLiteral("是否已生效：提交时与服务器的连接中断，事后也没能向服务器确认");
  if (report.passesDone > 0) text += QStringLiteral("；") + passesBefore(report);
  text += QStringLiteral("。\n请在本窗口重新双击这个帐套，看服务器上现在的期间：为 ") + pass.to.text() +
          QStringLiteral(" 则这一次已生效，为 ") + pass.from.text() + QStringLiteral(" 则没有生效。");
  if (journaled) text += QStringLiteral("反结转日志窗口（Ctrl+Z）中这次运行为“待确认”，恢复前会先向服务器确认。");
  // The driver's words then say what the journal keeps, which holds only
  // for a journaled run.
  return runFailed(text, journaled ? report.ending.problem : QString());
}

// A pass the server committed, the run stopped after it all the same.
QString passCommitted(const accountset::PreparedRun &prepared, const accountset::RunReport &report, bool journaled) {
  const accountset::Pass pass = passOf(prepared, report.endedAt);
  const qint64 notDone = (qint64)prepared.plan.passes.size() - report.endedAt;
  QString text = passText(prepared, report.endedAt) + QStringLiteral("已在服务器上生效，帐套已退到 ") + pass.to.text() +
                 QStringLiteral("（共生效 ") + QString::number(report.passesDone) + QStringLiteral(" 次）");
  if (notDone > 0) text += QStringLiteral("，其余 ") + QString::number(notDone) + QStringLiteral(" 次没有做");
  text += journaled ? QStringLiteral("。这一次删除的行已在日志中，可以在反结转日志窗口（Ctrl+Z）恢复。")
                    : QStringLiteral("。日志已关闭，这一次无法撤销。");
  return runFailed(text, report.ending.problem);
}

// What the window says of a run that ended short, by what became of the
// pass it ended on.
QString shortRunText(const accountset::PreparedRun &prepared, const accountset::RunReport &report, bool journaled) {
  switch (report.ending.result) {
    case accountset::PassReport::Result::Moved:
      return report.ending.problem;
    case accountset::PassReport::Result::Failed:
      return passFailed(prepared, report);
    case accountset::PassReport::Result::Uncertain:
      return passUncertain(prepared, report, journaled);
    case accountset::PassReport::Result::Done:
      break;
  }
  return passCommitted(prepared, report, journaled);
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
  try {
    const QString identity = accountset::serverIdentity(*connection_);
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
      // After a run whose end could not be read back, the window shows no
      // period to act on.
      if (!shownPeriod_)
        return QStringLiteral("窗口没有显示工业系统现在的期间，反结转没有开始，帐套未做任何改动；请重新双击这个帐套。");
      return accountset::movedMessage(shownPeriod_->text(), prepared.settings);
    case accountset::PreparedRun::Refusal::NotRestorable:
      return noJournal(prepared.whyNotRestorable);
    case accountset::PreparedRun::Refusal::None:
      break;
  }
  return QString();
}

accountset::RunReport MainWindow::runPrepared(const accountset::PreparedRun &prepared, accountset::Journal *journal,
                                              qint64 setId) {
  accountset::RunHooks hooks;
  hooks.passDone = [this](qint64, const accountset::Pass &, const accountset::PassReport &) {
    progressBar_->setValue(progressBar_->Value() + 1.0f);
  };
  const accountset::RunReport report =
      accountset::runPasses(*connection_, credentials(), chosenDatabase_, prepared, journal, setId, hooks);
  // Passes at the start period change nothing: the rest of the run is known
  // to be empty.
  if (report.end == accountset::RunReport::End::Done && prepared.plan.stopsAtStart)
    progressBar_->setValue(progressBar_->Max());
  return report;
}

QString MainWindow::passesAndFinalDisplay(qint32 count) {
  std::optional<accountset::PreparedRun> prepared;
  std::unique_ptr<accountset::Journal> journal;
  qint64 setId = 0;
  try {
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
    if (prepared && !prepared->plan.passes.empty()) {
      QString why;
      journal = openJournal(*prepared, setId, why);
      if (!why.isEmpty()) return noJournal(why);
      if (journal) lastJournal_ = journal->path();
    }
    progressBar_->setVisible(true);
    progressBar_->setMax((float)count);
    progressBar_->setMin(0);
    progressBar_->setValue(0);
  } catch (const Error &e) {
    // Reads only so far.
    return runFailed(QStringLiteral("反结转没有开始，帐套未做任何改动。"), e.Description());
  }
  qint64 passesDone = 0;
  if (prepared) {
    const accountset::RunReport report = runPrepared(*prepared, journal.get(), setId);
    const bool journaled = journal != nullptr;
    journal.reset();  // the run is over: its journal may be restored
    if (report.end != accountset::RunReport::End::Done) {
      // The books as the server holds them, whatever became of the run.
      showPeriodFromServer();
      return shortRunText(*prepared, report, journaled);
    }
    passesDone = report.passesDone;
  }
  try {
    showPeriodAfter();
    progressBar_->setVisible(false);
  } catch (const Error &e) {
    return runFailed(
        passesDone == 0
            ? QStringLiteral("无法读取工业系统现在的期间；帐套未做任何改动。")
            : QStringLiteral("无法读取工业系统现在的期间；反结转的 %1 次都已生效。").arg(QString::number(passesDone)),
        e.Description());
  }
  return QString();
}

void MainWindow::showPeriodAfter() {
  std::shared_ptr<adodb::Recordset> rs = connection_->Execute(accountset::sql::currentYearQuery());
  rs->MoveFirst();
  const QString year = adodb::FieldText(*rs, 0);
  periodAfterLabel_->setCaption(kPeriodAfter + year + QStringLiteral("年第"));
  rs = connection_->Execute(accountset::sql::currentPeriodQuery());
  rs->MoveFirst();
  const QString period = adodb::FieldText(*rs, 0);
  periodAfterLabel_->setCaption(periodAfterLabel_->Caption() + period + QStringLiteral("期"));
  // What the window shows now is where a next run must find the module.
  shownPeriod_ = shownPeriod(year, period);
}

void MainWindow::showPeriodFromServer() {
  // A new connection: the run's may be the one that failed. It goes first,
  // so that the server ends whatever it still holds for it.
  accountset::Credentials brief = credentials();
  brief.commandTimeout = brief.commandTimeout > 0 ? qMin(brief.commandTimeout, kReadBackSeconds) : kReadBackSeconds;
  connection_.reset();
  try {
    connection_ = accountset::connectTo(brief, chosenDatabase_);
    showPeriodAfter();
  } catch (const Error &) {
    periodAfterLabel_->setCaption(kPeriodAfter + QStringLiteral("（无法读取）"));
    // Nothing shown: a next run finds no period it may act on.
    shownPeriod_.reset();
  }
}
