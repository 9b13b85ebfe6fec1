// Load of the main window: connect to master and list every database of the
// server with its account-set name.
#include "mainwindow/frmcheck.h"
#include "platform/connectionstring.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

namespace {
// A database name as the server holds it: only the padding of the char(255)
// column is taken off; spaces in front belong to the name.
QString exactName(const QVariant &value) {
  QString s = value.toString();
  qsizetype e = s.size();
  while (e > 0 && s[e - 1] == QLatin1Char(' ')) e--;
  return s.left(e);
}
}  // namespace

void frmcheck::Form_Load() {
  Module1::MainOpened = 1;
  oBar->setVisible(false);
  Text1->setText(QStringLiteral("1"));
  otime = 1;
  ConnString = connstring::compose(Module1::ServerName, Module1::ServerPwd);
  connectTo(QStringLiteral("master"));
  try {
    SqlText = QStringLiteral(
        "create table #datacheck (databasename char(255),checkname char(255)) \r\n"
        "insert into #datacheck (databasename) select name as name from master..sysdatabases \r\n"
        "where name not in('master','model','msdb','northwind','pubs','tempdb')\r\n"
        "update t1 set t1.checkname=t2.cacc_name from #datacheck t1 \r\n"
        "inner join master..t_kdaccount_gl t2 on t1.databasename=t2.cdbname \r\n");
    Conn->Execute(SqlText);
    SqlText = QStringLiteral("select databasename,isnull(checkname,'') from #datacheck \r\n");
    Rs = Conn->Execute(SqlText);
    if (Rs->Eof()) {
      MsgBox(QStringLiteral("没有需要反结帐的数据库！"), vbInformation, QStringLiteral("系统提示！"));
      Runtime::End();
    }
    Rs->MoveFirst();
    while (!Rs->Eof()) {
      adodb::Recordset &rs = *Rs;
      platform::ListItem item = DataList->Add(1, adodb::FieldText(rs, 0));
      item.setTag(exactName(rs.Fields(0).Value()));
      item.setSubItems(1, adodb::FieldText(rs, 1));
      Rs->MoveNext();
    }
  } catch (const Error &) {
    MsgBox(QStringLiteral("无法链接数据库，请切换数据库服务器！"), vbInformation, QStringLiteral("quenmarly"));
  }
}
