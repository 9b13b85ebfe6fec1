// DblClick of DataList: choose the database and show the inventory module's
// current period.
#include "mainwindow/frmcheck.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

void frmcheck::DataList_DblClick() {
  Module1::DBName = Module1::Trim(DataList->SelectedItem().Text());
  accountChosenHere_ = true;
  DataName->setCaption(QStringLiteral("需反结转数据库为：") + Module1::DBName);
  ConnString = Module1::ComposeConnString(Module1::ServerName, Module1::ServerPwd);
  connectTo(Module1::DBName);
  const QString notAccountSet = QStringLiteral("这个数据库不是金蝶帐套，请更换数据库！");
  try {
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
        return;
      }
    }
    MsgBox(notAccountSet, vbInformation, QStringLiteral("quenmarly"));
    CurPeriod->setCaption(QStringLiteral("反结转前工业当前期间为"));
  } catch (const Error &) {
    MsgBox(notAccountSet, vbInformation, QStringLiteral("quenmarly"));
    CurPeriod->setCaption(QStringLiteral("反结转前工业当前期间为"));
    OverPeriod->setCaption(QStringLiteral("反结帐以后的当前期间为："));
  }
}
