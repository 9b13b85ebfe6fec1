// Click of Command1: the reverse-closing run, one pass per period, each pass
// in a transaction of its own. Change of Text1: the validation of the count.
#include <QApplication>

#include "mainwindow/frmcheck.h"
#include "mainwindow/periodcount.h"
#include "platform/busyinput.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

namespace {
const char *kRunFailed = "反结转出错！请检查帐套！";
const char *kInvalidCount = "录入期数不合法，请修改！";

// The four settings a pass reads, with the same conditions as the batch.
const char *kSettingsQuery =
    "select (select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'StartYear' and FCategory like 'ic' ),"
    "(select FValue from t_systemprofile where Fkey like  'StartPeriod' and FCategory like 'ic' )";
}  // namespace

void frmcheck::Text1_Change() {
  if (!periodcount::IsValid(Text1->Text()))
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
}

std::optional<qint64> frmcheck::passesThatCanChange() {
  std::shared_ptr<adodb::Recordset> rs;
  try {
    rs = Conn->Execute(QString::fromLatin1(kSettingsQuery));
    rs->MoveFirst();
  } catch (const Error &) {
    return std::nullopt;  // the passes will meet the same trouble and report it
  }
  qint64 v[4];
  for (short i = 0; i < 4; i++) {
    std::optional<qint32> n = periodcount::SettingValue(rs->Fields(i).Value());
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

void frmcheck::Command1_Click() {
  // The second click of a double-click, or a second Enter right after a run,
  // is not a second run.
  if (lastRunEnd_.isValid() && lastRunEnd_.elapsed() < QApplication::doubleClickInterval()) return;
  // A text the validation refuses is refused here too: nothing is run on it.
  if (!periodcount::IsValid(Text1->Text())) {
    MsgBox(QString::fromUtf8(kInvalidCount), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  std::optional<qint32> count = periodcount::Parse(Text1->Text());
  if (!count) throw Error(kOverflow, QStringLiteral("Overflow"));
  otime = *count;
  // DBName may name a database chosen on another server: only a choice made
  // in this window is run on.
  if (!accountChosenHere_) {
    MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  bool failed = false;
  {
    BusyInput busy;
    connectTo(Module1::DBName);
    try {
      runPasses();
    } catch (const Error &) {
      failed = true;
    }
  }
  lastRunEnd_.start();
  if (failed) MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
}

void frmcheck::runPasses() {
  oBar->setVisible(true);
  oBar->setMax((float)otime);
  oBar->setMin(0);
  oBar->setValue(0);
  while (otime > 0) {
    // Passes at the start period change nothing: once the account set stands
    // there, the rest of the run is known to be empty.
    std::optional<qint64> useful = passesThatCanChange();
    if (useful && *useful == 0) {
      otime = 0;
      oBar->setValue(oBar->Max());
      break;
    }
    qint64 batch = useful ? qMin<qint64>(*useful, otime) : otime;
    for (qint64 i = 0; i < batch; i++) {
      SqlText = periodcount::ReverseClosingBatch();
      // A pass is all or nothing: a failure in its middle must not leave the
      // balances deleted while the period still stands.
      Conn->BeginTrans();
      try {
        Conn->Execute(SqlText);
        Conn->CommitTrans();
      } catch (const Error &) {
        try {
          Conn->RollbackTrans();
        } catch (const Error &) {
          // a lost connection has rolled back on the server already
        }
        throw;
      }
      otime -= 1;
      oBar->setValue(oBar->Value() + 1.0f);
    }
  }
  SqlText = QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'");
  Rs = Conn->Execute(SqlText);
  Rs->MoveFirst();
  OverPeriod->setCaption(QStringLiteral("反结账后工业系统当前期间为：") + adodb::FieldText(*Rs, 0) + QStringLiteral("年第"));
  SqlText = QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ");
  Rs = Conn->Execute(SqlText);
  Rs->MoveFirst();
  OverPeriod->setCaption(OverPeriod->Caption() + adodb::FieldText(*Rs, 0) + QStringLiteral("期"));
  Rs.reset();
  oBar->setVisible(false);
}
