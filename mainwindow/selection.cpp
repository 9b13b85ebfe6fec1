// DblClick of the list: choose the database and show the inventory module's
// current period.
#include "accountset/settings.h"
#include "accountset/sql.h"
#include "mainwindow/discovery.h"
#include "mainwindow/mainwindow.h"
#include "platform/busyinput.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {
enum class Outcome { Shown, NoSettings, Failed };
}

void MainWindow::onDatabaseDoubleClicked() {
  // With no row there is nothing to choose (an empty list after a server
  // that could not be listed).
  if (!databaseList_->hasSelectedItem()) return;
  chooseAccountSet(databaseList_->SelectedItem());
}

void MainWindow::chooseAccountSet(const ListItem &row) {
  // The names as the server holds them, never as the row shows them.
  chosenDatabase_ = discovery::databaseOf(row);
  accountChosenHere_ = false;
  shownPeriod_.reset();
  chosenAccountName_ = discovery::accountSetOf(row);
  chosenDatabaseLabel_->setCaption(QStringLiteral("需反结转数据库为：") + visibleName(chosenDatabase_));
  connString_ = connstring::compose(shared::serverName, shared::serverPassword);
  Outcome outcome = Outcome::Failed;
  {
    // Input given while the server is asked is dropped, before any message.
    BusyInput busy;
    connectTo(chosenDatabase_);
    try {
      outcome = Outcome::NoSettings;
      std::shared_ptr<adodb::Recordset> rs = connection_->Execute(accountset::sql::currentYearQuery());
      if (rs->RecordCount() != 0) {
        rs->MoveFirst();
        const QString year = adodb::FieldText(*rs, 0);
        periodBeforeLabel_->setCaption(QStringLiteral("反结转前工业当前期间为：") + year + QStringLiteral("年第"));
        rs = connection_->Execute(accountset::sql::currentPeriodQuery());
        if (rs->RecordCount() != 0) {
          rs->MoveFirst();
          const QString period = adodb::FieldText(*rs, 0);
          periodBeforeLabel_->setCaption(periodBeforeLabel_->Caption() + period + QStringLiteral("期"));
          periodAfterLabel_->setCaption(QStringLiteral("反结帐以后的当前期间为："));
          outcome = Outcome::Shown;
          shownPeriod_ = shownPeriod(year, period);
        }
      }
    } catch (const Error &) {
      outcome = Outcome::Failed;
    }
  }
  // Only a choice whose period the window showed arms a run.
  if (outcome == Outcome::Shown) {
    accountChosenHere_ = true;
    return;
  }
  MsgBox(QStringLiteral("这个数据库不是金蝶帐套，请更换数据库！"), vbInformation, QStringLiteral("quenmarly"));
  periodBeforeLabel_->setCaption(QStringLiteral("反结转前工业当前期间为"));
  if (outcome == Outcome::Failed) periodAfterLabel_->setCaption(QStringLiteral("反结帐以后的当前期间为："));
}

std::optional<accountset::YearPeriod> MainWindow::shownPeriod(const QString &year, const QString &period) {
  std::optional<qint32> y = accountset::settingValue(year), p = accountset::settingValue(period);
  if (!y || !p) return std::nullopt;
  return accountset::YearPeriod{*y, *p};
}
