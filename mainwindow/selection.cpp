// DblClick of DataList: choose the database and show the inventory module's
// current period.
#include "mainwindow/frmcheck.h"
#include "platform/busyinput.h"
#include "platform/connectionstring.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

namespace {
enum class Outcome { Shown, NoSettings, Failed };
}

void frmcheck::DataList_DblClick() {
  // With no row there is nothing to choose (an empty list after a server
  // that could not be listed).
  if (!DataList->HasSelectedItem()) return;
  ListItem row = DataList->SelectedItem();
  // The row keeps the database's exact name; its text is trimmed for show.
  Module1::DBName = row.Tag().isEmpty() ? Module1::Trim(row.Text()) : row.Tag();
  accountChosenHere_ = true;
  DataName->setCaption(QStringLiteral("需反结转数据库为：") + Module1::DBName);
  ConnString = connstring::compose(Module1::ServerName, Module1::ServerPwd);
  Outcome outcome = Outcome::Failed;
  {
    // Input given while the server is asked is dropped, before any message.
    BusyInput busy;
    connectTo(Module1::DBName);
    try {
      outcome = Outcome::NoSettings;
      SqlText = QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'");
      Rs = Conn->Execute(SqlText);
      if (Rs->RecordCount() != 0) {
        Rs->MoveFirst();
        CurPeriod->setCaption(QStringLiteral("反结转前工业当前期间为：") + adodb::FieldText(*Rs, 0) + QStringLiteral("年第"));
        SqlText = QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ");
        Rs = Conn->Execute(SqlText);
        if (Rs->RecordCount() != 0) {
          Rs->MoveFirst();
          CurPeriod->setCaption(CurPeriod->Caption() + adodb::FieldText(*Rs, 0) + QStringLiteral("期"));
          Rs.reset();
          OverPeriod->setCaption(QStringLiteral("反结帐以后的当前期间为："));
          outcome = Outcome::Shown;
        }
      }
    } catch (const Error &) {
      outcome = Outcome::Failed;
    }
  }
  if (outcome == Outcome::Shown) return;
  MsgBox(QStringLiteral("这个数据库不是金蝶帐套，请更换数据库！"), vbInformation, QStringLiteral("quenmarly"));
  CurPeriod->setCaption(QStringLiteral("反结转前工业当前期间为"));
  if (outcome == Outcome::Failed) OverPeriod->setCaption(QStringLiteral("反结帐以后的当前期间为："));
}
