// The main window: the list of databases, the chosen account set and its
// period, the number of periods to reverse, and the run.
#pragma once

#include <QElapsedTimer>
#include <memory>
#include <optional>

#include "platform/dbconnection.h"
#include "platform/form.h"

class frmcheck : public platform::Form {
 public:
  frmcheck();

  platform::ListView *DataList;
  platform::Label *Label7;
  platform::PictureBox *Picture1;
  platform::CommandButton *Command3, *Command2, *Command1;
  platform::TextBox *Text1;
  platform::Label *OverPeriod, *Label4, *CurPeriod, *DataName;
  platform::ProgressBar *oBar;

  // The window's variables.
  QString ConnString;
  qint32 otime = 0;
  std::shared_ptr<adodb::Connection> Conn;
  QString SqlText;
  std::shared_ptr<adodb::Recordset> Rs;

  // Event handlers.
  void Command1_Click();     // the reverse-closing run (run.cpp)
  void Command2_Click();     // 退出
  void Command3_Click();     // 切换服务器
  void DataList_DblClick();  // account-set selection (selection.cpp)
  void Text1_Change();       // validation of the count (run.cpp)

  // Whether an account set was chosen by a double-click in this window.
  bool accountChosenHere() const { return accountChosenHere_; }

  // How long one statement may run before it is cancelled and fails: a pass
  // deletes one period's balance rows, well under a minute even for millions
  // of rows on a busy server, so three minutes means the server has stopped
  // answering. (FreeTDS then waits as long again for the cancel to be
  // answered before it gives up on the connection.)
  int commandTimeoutSeconds = 180;

 protected:
  void Form_Load() override;  // account-set discovery (discovery.cpp)
  void Form_Resize() override;
  bool hasResizeHandler() const override { return true; }
  bool Form_QueryUnload() override;

 private:
  void buildControls();
  // A new connection on ConnString to `database`, stored in Conn.
  void connectTo(const QString &database);
  // The passes, then the period the account set stands at; throws on failure.
  void runPasses();
  // How many more passes can change the account set before it stands at its
  // start period; nothing when that cannot be known (settings missing, not
  // numbers, or a start that the passes never meet).
  std::optional<qint64> passesThatCanChange();
  bool accountChosenHere_ = false;
  QElapsedTimer lastRunEnd_;
};
