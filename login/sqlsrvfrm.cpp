/*
 * Shows the login window. On load it fills the server box from Module1::ServerName and the
 * password from Module1::ServerPwd, or "." and nothing when the stored name is blank. Confirm
 * checks both boxes with connstring::canCarry, stores them back in Module1 and swaps this window
 * for a new frmcheck. Cancel calls Runtime::End while Module1::MainOpened is 0, and otherwise also
 * goes to a new frmcheck. Once MainOpened is not 0, closing the window takes the cancel path.
 */
#include "login/sqlsrvfrm.h"

#include "mainwindow/frmcheck.h"
#include "platform/connectionstring.h"
#include "platform/runtime.h"
#include "startup/module1.h"

using namespace platform;

sqlsrvfrm::sqlsrvfrm() : Form(QStringLiteral("sqlsrvfrm")) {
  setCaption(QStringLiteral("登陆服务器"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The client size and every Move below are in twips, the same numbers as the design table in
  // loginwindow.cpp.
  setClientSize(4620, 1875);
  buildControls();
  // Centring comes after the size is set and the controls are built, so it uses the final client
  // size.
  centerOnScreen();
}

void sqlsrvfrm::buildControls() {
  //                      name                      left   top  width height tab
  Frame1 = add<Frame>(QStringLiteral("Frame1"));
  Frame1->Move(120, 120, 4335, 1215);
  Frame1->setTabIndex(2);
  Frame1->setCaption(QStringLiteral("选择数据库服务器（默认本机）"));

  // A control added with Frame1 as its container is placed relative to the frame, so Label1's 120,
  // 360 lies inside it.
  Label1 = add<Label>(QStringLiteral("Label1"), Frame1);
  Label1->Move(120, 360, 1080, 255);
  Label1->setTabIndex(3);
  Label1->widget()->setFont(makeFont({QStringLiteral("Arial Black"), 9, 0}));
  Label1->setCaption(QStringLiteral("服务器名称："));
  Label1->setAutoSize(true);

  Text1 = add<TextBox>(QStringLiteral("Text1"), Frame1);
  Text1->Move(1200, 360, 3015, 285);
  Text1->setTabIndex(4);
  Text1->widget()->setFont(makeFont({QStringLiteral("宋体"), 9.75, 0}));

  Label2 = add<Label>(QStringLiteral("Label2"), Frame1);
  Label2->Move(120, 720, 1095, 255);
  Label2->setTabIndex(5);
  Label2->widget()->setFont(makeFont({QStringLiteral("Arial"), 8.25, 0}));
  Label2->setCaption(QStringLiteral("服务器密码："));

  Text2 = add<TextBox>(QStringLiteral("Text2"), Frame1);
  Text2->Move(1200, 720, 3015, 285);
  Text2->setTabIndex(6);
  Text2->widget()->setFont(makeFont({QStringLiteral("宋体"), 9.75, 134}));
  Text2->setPassword(true);

  Command1 = add<CommandButton>(QStringLiteral("Command1"));
  Command1->Move(2280, 1440, 975, 375);
  Command1->setTabIndex(0);
  Command1->setCaption(QStringLiteral("确定"));

  Command2 = add<CommandButton>(QStringLiteral("Command2"));
  Command2->Move(3480, 1440, 975, 375);
  Command2->setTabIndex(1);
  Command2->setCaption(QStringLiteral("取消"));

  setDefaultButton(Command1);
  // This runs after every setTabIndex, so the order follows indexes 0 to 6: Command1, Command2,
  // Frame1, Label1, Text1, Label2, Text2.
  applyTabOrder();

  // Selecting the whole text on focus lets typed input replace the stored server or password.
  Text1->GotFocus = [this] {
    Text1->setSelStart(0);
    Text1->setSelLength(Text1->Text().size());
  };
  Text2->GotFocus = [this] {
    Text2->setSelStart(0);
    Text2->setSelLength(Text2->Text().size());
  };
  Command1->Click = [this] { Command1_Click(); };
  Command2->Click = [this] { Command2_Click(); };
}

void sqlsrvfrm::Form_Load() {
  // A blank stored name shows "." and also leaves the password box empty, whatever ServerPwd
  // holds.
  if (Module1::IsBlank(Module1::ServerName)) {
    Text1->setText(QStringLiteral("."));
    Text2->setText(QString());
  } else {
    Text1->setText(Module1::ServerName);
    Text2->setText(Module1::ServerPwd);
  }
}

void sqlsrvfrm::openMainWindow() {
  // This window is unloaded before the new main window is made and shown.
  Unload();
  auto *main = new frmcheck();
  main->Show();
  main->SetFocus();
}

void sqlsrvfrm::Command1_Click() {
  // The driver cannot carry "};" in a server name or password in any form:
  // say so before anything is stored or tried, and let the operator mend it.
  for (TextBox *box : {Text1, Text2}) {
    // Text1 is checked before Text2, so when both fail the focus lands on the server name. Nothing
    // reaches Module1 on a failure.
    if (!connstring::canCarry(box->Text())) {
      MsgBox(QStringLiteral("服务器名称和密码中不能含有“};”，请修改！"), vbInformation, QStringLiteral("quenmarly"));
      box->widget()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  Module1::ServerName = Text1->Text();
  Module1::ServerPwd = Text2->Text();
  // A name that IsBlank judges blank is kept as an empty string, not as typed.
  if (Module1::IsBlank(Text1->Text())) Module1::ServerName = QString();
  openMainWindow();
}

void sqlsrvfrm::Command2_Click() {
  // Runtime::End is called only while Module1::MainOpened is 0.
  if (Module1::MainOpened == 0) Runtime::End();
  openMainWindow();
}

bool sqlsrvfrm::Form_QueryUnload() {
  // After a server switch the hidden main windows would keep the program
  // alive with nothing on screen: closing this window then cancels.
  if (Module1::MainOpened == 0) return false;
  // The close request runs the cancel path, which opens a new frmcheck, and true is returned for
  // it.
  Command2_Click();
  return true;
}
