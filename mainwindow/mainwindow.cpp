// The main window's controls and layout, its resize, and the commands 退出
// and 切换服务器.
#include "mainwindow/mainwindow.h"

#include <algorithm>
#include <iterator>

#include "login/clearlogin.h"
#include "login/loginwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"

using namespace platform;

namespace {

const QColor kWindowBlue(192, 192, 255);
const QColor kPink(255, 192, 192);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kTeal(0, 128, 128);

// One control as designed. Geometry in twips; a control in the lower panel
// ("Picture1") is placed relative to it. No colour: the toolkit's own.
struct ControlDesign {
  const char *objectName;
  int tabIndex;
  int left, top, width, height;
  const char *text;
  QColor fore, back;
  bool border;
};

// The window as designed, in tab order: object name (what automation and the
// layout see), then where the control stands and what it shows. Each row is
// named after the member that holds its control.
// clang-format off
//                                           object        tab  left   top  width height text
const ControlDesign kDatabaseList        = {"DataList",   0,   120,  480,  4695, 1935, "", {}, {}, false};
const ControlDesign kListHeading         = {"Label7",     1,   120,  120,  4695, 255,
    "请从以下数据库中双击选择须结转帐套数据库", {}, kPink, true};
const ControlDesign kLowerPanel          = {"Picture1",   2,   120,  2520, 5655, 2295, "", {}, kWindowBlue, false};
const ControlDesign kSwitchServerButton  = {"Command3",   3,   3120, 1080, 1335, 375, "切换服务器", {}, {}, false};
const ControlDesign kPeriodCountEdit     = {"Text1",      4,   2640, 720,  2055, 270, "1", kTeal, {}, false};
const ControlDesign kExitButton          = {"Command2",   5,   1680, 1080, 1215, 375, "退出", {}, {}, false};
const ControlDesign kRunButton           = {"Command1",   6,   120,  1080, 1335, 375, "反结转", {}, {}, false};
const ControlDesign kPeriodAfterLabel    = {"OverPeriod", 7,   0,    1560, 4695, 255,
    "反结转后工业当前期间为：", kBlue, kPink, true};
const ControlDesign kPeriodCountLabel    = {"Label4",     8,   0,    720,  2655, 255,
    "请在右边空格输入结转期间数：", kRed, {}, true};
const ControlDesign kPeriodBeforeLabel   = {"CurPeriod",  9,   0,    360,  4695, 255,
    "反结转前工业当前期间为：", kRed, {}, true};
const ControlDesign kChosenDatabaseLabel = {"DataName",   10,  0,    0,    4695, 255, "需反结转数据库为：", kRed, {}, true};
const ControlDesign kProgressBar         = {"oBar",       11,  0,    2040, 4695, 255, "", {}, {}, false};
// clang-format on

// Adds the controls of a design to a window: each kind with what it shows,
// then its place, its tab index and, where it shows text, the window's font.
class DesignedControls {
 public:
  explicit DesignedControls(Form &form) : form_(form), songti_(makeFont({QStringLiteral("宋体"), 9, 134})) {}

  ListView *list(const ControlDesign &d) {
    auto *list = form_.add<ListView>(name(d));
    list->addColumn(QStringLiteral("可反结帐数据库名"), 2350);
    list->addColumn(QStringLiteral("对应帐套名"), 2000);
    return placed(list, d, true);
  }
  Label *label(const ControlDesign &d, Control *container) {
    auto *label = form_.add<Label>(name(d), container);
    label->setCaption(QString::fromUtf8(d.text));
    label->setColors(d.fore, d.back);
    label->setBorder(d.border);
    return placed(label, d, true);
  }
  PictureBox *panel(const ControlDesign &d) {
    auto *box = form_.add<PictureBox>(name(d));
    box->setBackColor(d.back);
    return placed(box, d, false);
  }
  CommandButton *button(const ControlDesign &d, Control *container) {
    auto *button = form_.add<CommandButton>(name(d), container);
    button->setCaption(QString::fromUtf8(d.text));
    return placed(button, d, true);
  }
  TextBox *textBox(const ControlDesign &d, Control *container) {
    auto *box = form_.add<TextBox>(name(d), container);
    box->setText(QString::fromUtf8(d.text));
    QPalette p = box->widget()->palette();
    p.setColor(QPalette::Text, d.fore);
    box->widget()->setPalette(p);
    return placed(box, d, true);
  }
  ProgressBar *progressBar(const ControlDesign &d, Control *container) {
    return placed(form_.add<ProgressBar>(name(d), container), d, false);
  }

 private:
  static QString name(const ControlDesign &d) { return QString::fromLatin1(d.objectName); }
  template <class T>
  T *placed(T *c, const ControlDesign &d, bool showsText) {
    c->Move(d.left, d.top, d.width, d.height);
    c->setTabIndex(d.tabIndex);
    if (showsText) c->widget()->setFont(songti_);
    return c;
  }
  Form &form_;
  const QFont songti_;
};

}  // namespace

MainWindow::MainWindow() : Form(QStringLiteral("frmcheck")) {
  setCaption(QStringLiteral("工业反结帐－QUENMARLY"));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, kWindowBlue);
  setPalette(p);
  setClientSize(4935, 4950);
  centerOnScreen();
  startMaximized = true;
  buildControls();
  connectHandlers();
}

void MainWindow::buildControls() {
  // Created in tab order; from the panel on, the controls sit in it.
  DesignedControls design(*this);
  databaseList_ = design.list(kDatabaseList);
  listHeading_ = design.label(kListHeading, nullptr);
  lowerPanel_ = design.panel(kLowerPanel);
  switchServerButton_ = design.button(kSwitchServerButton, lowerPanel_);
  periodCountEdit_ = design.textBox(kPeriodCountEdit, lowerPanel_);
  exitButton_ = design.button(kExitButton, lowerPanel_);
  runButton_ = design.button(kRunButton, lowerPanel_);
  periodAfterLabel_ = design.label(kPeriodAfterLabel, lowerPanel_);
  periodCountLabel_ = design.label(kPeriodCountLabel, lowerPanel_);
  periodBeforeLabel_ = design.label(kPeriodBeforeLabel, lowerPanel_);
  chosenDatabaseLabel_ = design.label(kChosenDatabaseLabel, lowerPanel_);
  progressBar_ = design.progressBar(kProgressBar, lowerPanel_);
  listHeading_->setCentered(true);
  setDefaultButton(runButton_);
  applyTabOrder();
}

void MainWindow::connectHandlers() {
  runButton_->Click = [this] { onRunClicked(); };
  exitButton_->Click = [this] { onExitClicked(); };
  switchServerButton_->Click = [this] { onSwitchServerClicked(); };
  databaseList_->DblClick = [this] { onDatabaseDoubleClicked(); };
  periodCountEdit_->Change = [this] { onPeriodCountChanged(); };
  connectJournalCommands();
}

accountset::Credentials MainWindow::credentials() const {
  accountset::Credentials credentials{shared::serverName, shared::serverPassword, commandTimeoutSeconds_};
  // A server that cannot encrypt gets the login in clear only when the
  // operator allowed it in the login window.
  if (login::clearLoginAllowed(shared::serverName)) credentials.clearLoginAllowedFor = shared::serverName;
  return credentials;
}

void MainWindow::connectTo(const QString &database) {
  // Every wait on the server is bounded, the login too; the database goes to
  // the driver apart from the string.
  connection_ = accountset::connectTo(credentials(), database);
}

void MainWindow::Form_Resize() {
  // Continue on error: a step that fails is dropped and the next one runs.
  const int W = ScaleWidth(), H = ScaleHeight();
  // The panel keeps its height and sits 50 twips above the bottom edge.
  try {
    lowerPanel_->setTop(H - lowerPanel_->Height() - 50);
  } catch (const Error &) {
  }
  // The list fills what is left above it, 100 twips clear of it; in a window
  // too low for that the height would be negative and the list keeps its own.
  try {
    databaseList_->setHeight(lowerPanel_->Top() - databaseList_->Top() - 100);
  } catch (const Error &) {
  }
  // Every control spans the window as wide as its left margin allows on both
  // sides, but for the three buttons, the count's label, and a box or label
  // whose text at that moment reads exactly "Text1" (its value is compared,
  // not its name); W counts for those in the panel too, so they run past the
  // panel's edge.
  const Control *keepTheirWidth[] = {switchServerButton_, exitButton_, runButton_, periodCountLabel_};
  for (auto &c : Controls()) {
    bool widen;
    try {
      const bool kept =
          std::find(std::begin(keepTheirWidth), std::end(keepTheirWidth), c.get()) != std::end(keepTheirWidth);
      const bool readsText1 = c->DefaultValue().toString() == QLatin1String("Text1");
      widen = !kept && !readsText1;
    } catch (const Error &) {
      widen = true;  // a control without a default value is widened too
    }
    if (widen) {
      try {
        c->setWidth(W - 2 * c->Left());
      } catch (const Error &) {
      }
    }
  }
  // The second column takes the list's width beyond the first one's.
  try {
    databaseList_->setColumnWidth(2, databaseList_->Width() - databaseList_->ColumnWidth(1));
  } catch (const Error &) {
  }
}

void MainWindow::onExitClicked() {
  Runtime::End();
}

void MainWindow::onSwitchServerClicked() {
  Hide();
  auto *login = new LoginWindow();
  login->Show();
}

bool MainWindow::Form_QueryUnload() {
  Runtime::End();
}
