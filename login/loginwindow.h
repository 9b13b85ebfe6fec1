// The login window: the operator names the server and the sa password.
#pragma once

#include "platform/form.h"

class LoginWindow : public platform::Form {
 public:
  LoginWindow();

  platform::Frame *serverFrame;
  platform::Label *serverNameLabel, *passwordLabel;
  platform::TextBox *serverNameEdit, *passwordEdit;
  platform::CommandButton *okButton, *cancelButton;

  void onOkClicked();      // store the server and password, open a main window
  void onCancelClicked();  // end, or back to a main window on the same server

 protected:
  void Form_Load() override;
  bool Form_QueryUnload() override;

 private:
  void buildControls();
  void openMainWindow();
};
