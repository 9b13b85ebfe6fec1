// The login window: the operator names the server and the sa password.
// Which member is which control of the design: the table at the top of
// loginwindow.cpp.
#pragma once

#include "platform/form.h"

class LoginWindow : public platform::Form {
 public:
  LoginWindow();

  // The controls, for those who look at the window or drive it as the
  // operator would (the tests, the benches).
  platform::Frame *serverFrame() const { return serverFrame_; }
  platform::Label *serverNameLabel() const { return serverNameLabel_; }
  platform::Label *passwordLabel() const { return passwordLabel_; }
  platform::TextBox *serverNameEdit() const { return serverNameEdit_; }
  platform::TextBox *passwordEdit() const { return passwordEdit_; }
  platform::CommandButton *okButton() const { return okButton_; }
  platform::CommandButton *cancelButton() const { return cancelButton_; }

  void onOkClicked();      // store the server and password, open a main window
  void onCancelClicked();  // end, or back to a main window on the same server

 protected:
  void Form_Load() override;
  bool Form_QueryUnload() override;

 private:
  void buildControls();
  void connectHandlers();
  void openMainWindow();
  // Whether the window may go on to `server`, asking nothing but its
  // pre-login and TLS handshake: yes when its certificate is vouched for by
  // a trusted authority or was accepted for it (now, after the operator saw
  // its fingerprint, or before), or when it does not answer (the connection
  // then says why); no for a certificate that differs from the accepted one.
  // A server that cannot encrypt: clearLoginMayBeUsed.
  bool serverMayBeUsed(const QString &server);
  // Yes when the operator allowed a clear login to `server`, before or now.
  bool clearLoginMayBeUsed(const QString &server);

  platform::Frame *serverFrame_ = nullptr;
  platform::Label *serverNameLabel_ = nullptr, *passwordLabel_ = nullptr;
  platform::TextBox *serverNameEdit_ = nullptr, *passwordEdit_ = nullptr;
  platform::CommandButton *okButton_ = nullptr, *cancelButton_ = nullptr;
};
