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
#include <QDir>

#include "accountset/servercerts.h"
#include "login/clearlogin.h"
#include "mainwindow/mainwindow.h"
#include "platform/adodb/loginfailure.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {

// One control as designed: object name (what automation and the design see),
// tab index, geometry in twips (inside the frame for what sits in it), the
// text it shows and its font (family, size, character set; none: the
// toolkit's own).
struct ControlDesign {
  const char *objectName;
  int tabIndex;
  int left, top, width, height;
  const char *text;
  FontSpec font;
};

// The window as designed. Each row is named after the member that holds its
// control.
// clang-format off
//                                      object      tab left  top   width height text
const ControlDesign kOkButton        = {"Command1", 0,  2280, 1440, 975,  375, "确定", {}};
const ControlDesign kCancelButton    = {"Command2", 1,  3480, 1440, 975,  375, "取消", {}};
const ControlDesign kServerFrame     = {"Frame1",   2,  120,  120,  4335, 1215, "选择数据库服务器（默认本机）", {}};
const ControlDesign kServerNameLabel = {"Label1",   3,  120,  360,  1080, 255, "服务器名称：", {"Arial Black", 9, 0}};
const ControlDesign kServerNameEdit  = {"Text1",    4,  1200, 360,  3015, 285, "", {"宋体", 9.75, 0}};
const ControlDesign kPasswordLabel   = {"Label2",   5,  120,  720,  1095, 255, "服务器密码：", {"Arial", 8.25, 0}};
const ControlDesign kPasswordEdit    = {"Text2",    6,  1200, 720,  3015, 285, "", {"宋体", 9.75, 134}};
// clang-format on

// Adds a control of the design to the window, in `container` (null: the
// window itself), with its place, tab index and font.
template <class T>
T *addDesigned(Form &form, const ControlDesign &d, Control *container = nullptr) {
  T *c = form.add<T>(QString::fromLatin1(d.objectName), container);
  c->Move(d.left, d.top, d.width, d.height);
  c->setTabIndex(d.tabIndex);
  if (!d.font.name.isEmpty()) c->widget()->setFont(makeFont(d.font));
  return c;
}

}  // namespace

LoginWindow::LoginWindow() : Form(QStringLiteral("sqlsrvfrm")) {
  setCaption(QStringLiteral("登陆服务器"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setClientSize(4620, 1875);
  buildControls();
  connectHandlers();
  centerOnScreen();
}

void LoginWindow::buildControls() {
  serverFrame_ = addDesigned<Frame>(*this, kServerFrame);
  serverFrame_->setCaption(QString::fromUtf8(kServerFrame.text));
  serverNameLabel_ = addDesigned<Label>(*this, kServerNameLabel, serverFrame_);
  serverNameLabel_->setCaption(QString::fromUtf8(kServerNameLabel.text));
  serverNameLabel_->setAutoSize(true);
  serverNameEdit_ = addDesigned<TextBox>(*this, kServerNameEdit, serverFrame_);
  passwordLabel_ = addDesigned<Label>(*this, kPasswordLabel, serverFrame_);
  passwordLabel_->setCaption(QString::fromUtf8(kPasswordLabel.text));
  passwordEdit_ = addDesigned<TextBox>(*this, kPasswordEdit, serverFrame_);
  passwordEdit_->setPassword(true);
  okButton_ = addDesigned<CommandButton>(*this, kOkButton);
  okButton_->setCaption(QString::fromUtf8(kOkButton.text));
  cancelButton_ = addDesigned<CommandButton>(*this, kCancelButton);
  cancelButton_->setCaption(QString::fromUtf8(kCancelButton.text));
  setDefaultButton(okButton_);
  applyTabOrder();
}

void LoginWindow::connectHandlers() {
  // A box that takes the focus selects its whole text.
  for (TextBox *box : {serverNameEdit_, passwordEdit_}) {
    box->GotFocus = [box] {
      box->setSelStart(0);
      box->setSelLength(box->Text().size());
    };
  }
  okButton_->Click = [this] { onOkClicked(); };
  cancelButton_->Click = [this] { onCancelClicked(); };
}

void LoginWindow::Form_Load() {
  if (isBlank(shared::serverName)) {
    serverNameEdit_->setText(QStringLiteral("."));
    passwordEdit_->setText(QString());
  } else {
    serverNameEdit_->setText(shared::serverName);
    passwordEdit_->setText(shared::serverPassword);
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
  // icreverse --journals: the journal window straight after the first login.
  static bool journalsAsked = QCoreApplication::arguments().contains(QStringLiteral("--journals"));
  if (journalsAsked) {
    journalsAsked = false;
    main->openJournals();
  }
}

void LoginWindow::onOkClicked() {
  // The driver cannot carry "};" in a server name or password in any form:
  // say so before anything is stored or tried, and let the operator mend it.
  for (TextBox *box : {serverNameEdit_, passwordEdit_}) {
    if (!connstring::canCarry(box->Text())) {
      MsgBox(QStringLiteral("服务器名称和密码中不能含有“};”，请修改！"), vbInformation, QStringLiteral("quenmarly"));
      box->widget()->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  if (!serverMayBeUsed(serverNameEdit_->Text())) {
    serverNameEdit_->widget()->setFocus(Qt::OtherFocusReason);
    return;
  }
  shared::serverName = serverNameEdit_->Text();
  shared::serverPassword = passwordEdit_->Text();
  if (isBlank(serverNameEdit_->Text())) shared::serverName = QString();
  openMainWindow();
}

namespace {

// How long the server may take to say whether it can encrypt.
constexpr int kEncryptionQuestionSeconds = 15;

QString clearLoginQuestion(const QString &server) {
  return QStringLiteral(
             "服务器 %1 不能加密连接。\n\n"
             "如果继续，sa 的登录和密码将以明文发送（只做了简单的变换，同一网络上的任何人都能读出），"
             "此后的所有查询和数据也都不加密。\n\n"
             "是否允许对这个服务器不加密登录？选择“是”后，本机的这个用户以后连接这个服务器时不再询问。")
      .arg(platform::trimSpaces(server));
}

QString certificateQuestion(const QString &server, const accountset::CertificateJudgement &j) {
  const QString advice = adodb::outdatedTlsAdvice(*j.probe.certificate);
  return QStringLiteral(
             "服务器 %1 的证书不能直接信任：%2。\n\n"
             "%3"
             "证书的 SHA-256 指纹：\n%4\n\n"
             "请向服务器的管理员核对这个指纹。如果它不是这个服务器的证书，有人冒充了服务器，"
             "信任它就会把 sa 的密码交给冒充者。\n\n"
             "是否信任这个证书？选择“是”后，本机的这个用户以后连接这个服务器时只接受这个证书，不再询问。")
      .arg(platform::trimSpaces(server), j.probe.certificate->whyNotTrusted,
           advice.isEmpty() ? QString() : advice + QStringLiteral("\n\n"), j.presentedFingerprint());
}

}  // namespace

bool LoginWindow::serverMayBeUsed(const QString &server) {
  if (isBlank(server)) return true;
  accountset::CertificateJudgement judged;
  {
    WaitCursor working;
    judged = accountset::judgeServerCertificate(server, kEncryptionQuestionSeconds);
  }
  if (judged.probe.encryption == adodb::ServerEncryption::CannotEncrypt) return clearLoginMayBeUsed(server);
  switch (judged.verdict) {
    case accountset::CertificateVerdict::Trusted:
    case accountset::CertificateVerdict::Accepted:
    case accountset::CertificateVerdict::Unchecked:  // no answer: the connection then says why
      return true;
    case accountset::CertificateVerdict::Changed:
      MsgBox(adodb::certificateChangedText(judged.acceptedFingerprint(), judged.presentedFingerprint()) +
                 QStringLiteral("\n\n如果服务器确实换了证书，请向服务器的管理员核对新的指纹，"
                                "然后从 %1 中删去这个服务器的那一行，再登录一次。")
                     .arg(QDir::toNativeSeparators(accountset::acceptedCertificatesPath())),
             vbExclamation, QStringLiteral("quenmarly"));
      return false;
    case accountset::CertificateVerdict::NotYetTrusted:
      break;
  }
  if (MsgBox(certificateQuestion(server, judged), vbYesNo | vbExclamation | vbDefaultButton2,
             QStringLiteral("quenmarly")) != vbYes)
    return false;
  try {
    accountset::acceptCertificate(server, judged.probe.certificate->der);
  } catch (const Error &e) {
    MsgBox(e.Description() + QStringLiteral("\n这次运行中仍信任这个证书。"), vbInformation,
           QStringLiteral("quenmarly"));
  }
  return true;
}

bool LoginWindow::clearLoginMayBeUsed(const QString &server) {
  if (login::clearLoginAllowed(server)) return true;
  if (MsgBox(clearLoginQuestion(server), vbYesNo | vbExclamation | vbDefaultButton2, QStringLiteral("quenmarly")) !=
      vbYes)
    return false;
  try {
    login::allowClearLogin(server);
  } catch (const Error &e) {
    MsgBox(e.Description() + QStringLiteral("\n这次运行中仍允许不加密登录这个服务器。"), vbInformation,
           QStringLiteral("quenmarly"));
  }
  return true;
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
