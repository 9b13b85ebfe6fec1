// Load of the main window: connect to master and list every database of the
// server with its account-set name.
#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"

using namespace platform;

void MainWindow::Form_Load() {
  loadAccountSets();
}

void MainWindow::loadAccountSets() {
  shared::mainWindowOpened = 1;
  progressBar_->setVisible(false);
  periodCountEdit_->setText(QStringLiteral("1"));
  connString_ = connstring::compose(shared::serverName, shared::serverPassword);
  connectTo(QStringLiteral("master"));
  try {
    connection_->Execute(accountset::sql::discoveryBatch());
    std::shared_ptr<adodb::Recordset> rs = connection_->Execute(accountset::sql::listingQuery());
    if (rs->Eof()) {
      MsgBox(QStringLiteral("没有需要反结帐的数据库！"), vbInformation, QStringLiteral("系统提示！"));
      Runtime::End();
    }
    rs->MoveFirst();
    while (!rs->Eof()) {
      // Every row goes on top: the list shows the rows in reverse.
      ListItem item = databaseList_->Add(1, adodb::FieldText(*rs, 0));
      item.setTag(accountset::exactDatabaseName(rs->Fields(0).Value()));
      item.setSubItems(1, adodb::FieldText(*rs, 1));
      rs->MoveNext();
    }
  } catch (const Error &) {
    MsgBox(QStringLiteral("无法链接数据库，请切换数据库服务器！"), vbInformation, QStringLiteral("quenmarly"));
  }
}
