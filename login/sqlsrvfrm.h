// The login window: the operator names the server and the sa password.
#pragma once

#include "platform/form.h"

class sqlsrvfrm : public platform::Form {
 public:
  sqlsrvfrm();

  platform::Frame *Frame1;
  platform::Label *Label1, *Label2;
  platform::TextBox *Text1, *Text2;
  platform::CommandButton *Command1, *Command2;

  void Command1_Click();  // confirm
  void Command2_Click();  // cancel

 protected:
  void Form_Load() override;
  bool Form_QueryUnload() override;

 private:
  void buildControls();
  void openMainWindow();
};
