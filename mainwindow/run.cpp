// Click of Command1: the reverse-closing run, one pass per period, each pass
// in a transaction of its own. Change of Text1: the validation of the count.
#include "mainwindow/frmcheck.h"
#include "mainwindow/periodcount.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

namespace {
const char *kRunFailed = "反结转出错！请检查帐套！";
}

void frmcheck::Text1_Change() {
  if (!periodcount::IsValid(Text1->Text()))
    MsgBox(QStringLiteral("录入期数不合法，请修改！"), vbInformation, QStringLiteral("quenmarly"));
}

void frmcheck::Command1_Click() {
  std::optional<qint32> count = periodcount::Parse(Text1->Text());
  if (!count) throw Error(kOverflow, QStringLiteral("Overflow"));
  otime = *count;
  // DBName may name a database chosen on another server: only a choice made
  // in this window is run on.
  if (!accountChosenHere_) {
    MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
    return;
  }
  connectTo(Module1::DBName);
  try {
    oBar->setVisible(true);
    oBar->setMax((float)otime);
    oBar->setMin(0);
    oBar->setValue(0);
    while (otime > 0) {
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
  } catch (const Error &) {
    MsgBox(QString::fromUtf8(kRunFailed), vbInformation, QStringLiteral("quenmarly"));
  }
}
