// Load of the main window: connect to master and list every database of the
// server with its account-set name.
#include "mainwindow/discovery.h"

#include <QHash>
#include <QPair>

#include "accountset/connect.h"
#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {

// The names of #datacheck as the server holds them. Its char(255) columns
// keep spaces in front of a name but pad its end, so a name that ends in
// spaces reads there as the same name without them; such names are read
// again from where they are not padded (sql::namesEndingInSpaceQuery).
class NamesAsHeld {
 public:
  // Throws platform::Error when the names cannot be read.
  explicit NamesAsHeld(adodb::Connection &conn) {
    std::shared_ptr<adodb::Recordset> rs = conn.Execute(accountset::sql::namesEndingInSpaceQuery());
    for (; !rs->Eof(); rs->MoveNext()) {
      const QString database = accountset::exactName(*rs, 0);
      databases_.insert(withoutTrailingSpaces(database), database);
      if (rs->Fields(1).Value().isNull()) continue;
      const QString accountSet = accountset::exactName(*rs, 1);
      accountSets_.insert({database, withoutTrailingSpaces(accountSet)}, accountSet);
    }
  }
  // The database of a #datacheck name, its padding taken off. The server
  // holds no two names that differ only in spaces at their end.
  QString database(const QString &listed) const { return databases_.value(listed, listed); }
  // The account-set name of `database` that #datacheck shows as `listed`.
  QString accountSet(const QString &database, const QString &listed) const {
    return accountSets_.value({database, listed}, listed);
  }

 private:
  QHash<QString, QString> databases_;
  QHash<QPair<QString, QString>, QString> accountSets_;
};

// The row keeps the account-set name in a cell past the list's two
// columns, which the list never shows; the database is its tag.
constexpr int kAccountSetAsHeld = 2;

}  // namespace

namespace discovery {

void fillRow(ListItem &row, const QString &database, const QString &accountSet) {
  row.setSubItems(1, visibleName(accountSet));
  row.setSubItems(kAccountSetAsHeld, accountSet);
  row.setTag(database);
}

QString databaseOf(const ListItem &row) {
  return row.Tag();
}

QString accountSetOf(const ListItem &row) {
  return row.SubItems(kAccountSetAsHeld);
}

}  // namespace discovery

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
    const NamesAsHeld names(*connection_);
    rs->MoveFirst();
    while (!rs->Eof()) {
      // Both columns of #datacheck are char(255): only the padding at the
      // end comes off, and the names that end in spaces are taken whole.
      const QString database = names.database(withoutTrailingSpaces(rs->Fields(0).Value().toString()));
      const QString accountSet = names.accountSet(database, withoutTrailingSpaces(rs->Fields(1).Value().toString()));
      // Every row goes on top: the list shows the rows in reverse.
      ListItem item = databaseList_->Add(1, visibleName(database));
      discovery::fillRow(item, database, accountSet);
      rs->MoveNext();
    }
  } catch (const Error &) {
    MsgBox(QStringLiteral("无法链接数据库，请切换数据库服务器！"), vbInformation, QStringLiteral("quenmarly"));
  }
}
