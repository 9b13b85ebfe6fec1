// Object names (what automation and the design see) and members:
//
//   sqlsrvfrm   LoginWindow        the window
//   Frame1      serverFrame        "选择数据库服务器（默认本机）"
//   Label1      serverNameLabel    "服务器名称："
//   Text1       serverNameEdit     the server
//   Label2      passwordLabel      "服务器密码："
//   Text2       passwordEdit       the sa password, shown as "*"
//   Command1    okButton           "确定", the default button
//   Command2    cancelButton       "取消"
#include "login/loginwindow.h"

#include <QApplication>

#include "mainwindow/mainwindow.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

LoginWindow::LoginWindow() : Form(QStringLiteral("sqlsrvfrm")) {
  setCaption(QStringLiteral("登陆服务器"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setClientSize(4620, 1875);
  buildControls();
  centerOnScreen();
}

void LoginWindow::buildControls() {
  // Geometry in twips: left, top, width, height; then the tab index.
  serverFrame = add<Frame>(QStringLiteral("Frame1"));
  serverFrame->Move(120, 120, 4335, 1215);
  serverFrame->setTabIndex(2);
  serverFrame->setCaption(QStringLiteral("选择数据库服务器（默认本机）"));

  serverNameLabel = add<Label>(QStringLiteral("Label1"), serverFrame);
  serverNameLabel->Move(120, 360, 1080, 255);
  serverNameLabel->setTabIndex(3);
  serverNameLabel->widget()->setFont(makeFont({QStringLiteral("Arial Black"), 9, 0}));
  serverNameLabel->setCaption(QStringLiteral("服务器名称："));
  serverNameLabel->setAutoSize(true);

  serverNameEdit = add<TextBox>(QStringLiteral("Text1"), serverFrame);
  serverNameEdit->Move(1200, 360, 3015, 285);
  serverNameEdit->setTabIndex(4);
  serverNameEdit->widget()->setFont(makeFont({QStringLiteral("宋体"), 9.75, 0}));

  passwordLabel = add<Label>(QStringLiteral("Label2"), serverFrame);
  passwordLabel->Move(120, 720, 1095, 255);
  passwordLabel->setTabIndex(5);
  passwordLabel->widget()->setFont(makeFont({QStringLiteral("Arial"), 8.25, 0}));
  passwordLabel->setCaption(QStringLiteral("服务器密码："));

  passwordEdit = add<TextBox>(QStringLiteral("Text2"), serverFrame);
  passwordEdit->Move(1200, 720, 3015, 285);
  passwordEdit->setTabIndex(6);
  passwordEdit->widget()->setFont(makeFont({QStringLiteral("宋体"), 9.75, 134}));
  passwordEdit->setPassword(true);

  okButton = add<CommandButton>(QStringLiteral("Command1"));
  okButton->Move(2280, 1440, 975, 375);
  okButton->setTabIndex(0);
  okButton->setCaption(QStringLiteral("确定"));

  cancelButton = add<CommandButton>(QStringLiteral("Command2"));
  cancelButton->Move(3480, 1440, 975, 375);
  cancelButton->setTabIndex(1);
  cancelButton->setCaption(QStringLiteral("取消"));

  setDefaultButton(okButton);
  applyTabOrder();

  // A box that takes the focus selects its whole text.
  for (TextBox *box : {serverNameEdit, passwordEdit}) {
    box->GotFocus = [box] {
      box->setSelStart(0);
      box->setSelLength(box->Text().size());
    };
  }
  okButton->Click = [this] { onOkClicked(); };
  cancelButton->Click = [this] { onCancelClicked(); };
}

void LoginWindow::Form_Load() {
  if (isBlank(shared::serverName)) {
    serverNameEdit->setText(QStringLiteral("."));
    passwordEdit->setText(QString());
  } else {
    serverNameEdit->setText(shared::serverName);
    passwordEdit->setText(shared::serverPassword);
  }
}

namespace {
// The wait cursor over the program for the life of the object.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
}  // namespace

void LoginWindow::openMainWindow() {
  Unload();
  // From 确定 until the main window shows, its discovery may wait on the
  // server: the wait cursor says the program is working.
  auto *main = new MainWindow();
  {
    WaitCursor working;
    main->Show();
  }
  main->SetFocus();
}

void LoginWindow::onOkClicked() {
  // The driver cannot carry "};" in a server name or password in any form:
  // say so before anything is stored or tried, and let the operator mend it.
  for (TextBox *box : {serverNameEdit, passwordEdit}) {
    if (!connstring::canCarry(box->Text())) {
      MsgBox(QStringLiteral("服务器名称和密码中不能含有“};”，请修改！"), vbInformation, QStringLiteral("quenmarly"));
      box->widget()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  shared::serverName = serverNameEdit->Text();
  shared::serverPassword = passwordEdit->Text();
  if (isBlank(serverNameEdit->Text())) shared::serverName = QString();
  openMainWindow();
}

void LoginWindow::onCancelClicked() {
  if (shared::mainWindowOpened == 0) Runtime::End();
  openMainWindow();
}

bool LoginWindow::Form_QueryUnload() {
  // After a server switch the hidden main windows would keep the program
  // alive with nothing on screen: closing this window then cancels.
  if (shared::mainWindowOpened == 0) return false;
  onCancelClicked();
  return true;
}
