// The main window: the list of databases, the chosen account set and its
// period, the number of periods to reverse, and the run.
#pragma once

#include <memory>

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

 protected:
  void Form_Load() override;  // account-set discovery (discovery.cpp)
  void Form_Resize() override;
  bool hasResizeHandler() const override { return true; }
  bool Form_QueryUnload() override;

 private:
  void buildControls();
  // A new connection on ConnString followed by `database`, stored in Conn.
  void connectTo(const QString &database);
  bool accountChosenHere_ = false;
};
