// The main window's controls and layout, its resize, and the commands 退出
// and 切换服务器.
#include "mainwindow/mainwindow.h"

#include "login/loginwindow.h"
#include "platform/runtime.h"

using namespace platform;

namespace {

const QColor kWindowBlue(192, 192, 255);
const QColor kPink(255, 192, 192);
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kTeal(0, 128, 128);

enum class Kind { List, Label, Panel, Button, TextBox, ProgressBar };

// The window as designed, in tab order. Geometry in twips; controls in
// "Picture1" are placed relative to it. No colour: the toolkit's own.
struct ControlDesign {
  const char *objectName;
  const char *member;  // which member of MainWindow holds it
  Kind kind;
  bool inPanel;
  int left, top, width, height;
  const char *text;
  QColor fore, back;
  bool border;
};

// clang-format off
const ControlDesign kDesign[] = {
    // object        member                 kind               panel  left   top  width height text
    {"DataList",   "databaseList",        Kind::List,        false, 120,  480,  4695, 1935, "", {}, {}, false},
    {"Label7",     "listHeading",         Kind::Label,       false, 120,  120,  4695, 255,
     "请从以下数据库中双击选择须结转帐套数据库", {}, kPink, true},
    {"Picture1",   "lowerPanel",          Kind::Panel,       false, 120,  2520, 5655, 2295, "", {}, kWindowBlue, false},
    {"Command3",   "switchServerButton",  Kind::Button,      true,  3120, 1080, 1335, 375, "切换服务器", {}, {}, false},
    {"Text1",      "periodCountEdit",     Kind::TextBox,     true,  2640, 720,  2055, 270, "1", kTeal, {}, false},
    {"Command2",   "exitButton",          Kind::Button,      true,  1680, 1080, 1215, 375, "退出", {}, {}, false},
    {"Command1",   "runButton",           Kind::Button,      true,  120,  1080, 1335, 375, "反结转", {}, {}, false},
    {"OverPeriod", "periodAfterLabel",    Kind::Label,       true,  0,    1560, 4695, 255,
     "反结转后工业当前期间为：", kBlue, kPink, true},
    {"Label4",     "periodCountLabel",    Kind::Label,       true,  0,    720,  2655, 255,
     "请在右边空格输入结转期间数：", kRed, {}, true},
    {"CurPeriod",  "periodBeforeLabel",   Kind::Label,       true,  0,    360,  4695, 255,
     "反结转前工业当前期间为：", kRed, {}, true},
    {"DataName",   "chosenDatabaseLabel", Kind::Label,       true,  0,    0,    4695, 255, "需反结转数据库为：", kRed, {}, true},
    {"oBar",       "progressBar",         Kind::ProgressBar, true,  0,    2040, 4695, 255, "", {}, {}, false},
};
// clang-format on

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
}

void MainWindow::buildControls() {
  const QFont songti = makeFont({QStringLiteral("宋体"), 9, 134});
  Control *panel = nullptr;
  int tab = 0;
  for (const ControlDesign &d : kDesign) {
    const QString name = QString::fromLatin1(d.objectName);
    const QString text = QString::fromUtf8(d.text);
    Control *container = d.inPanel ? panel : nullptr;
    Control *c = nullptr;
    switch (d.kind) {
      case Kind::List: {
        auto *list = add<ListView>(name, container);
        list->addColumn(QStringLiteral("可反结帐数据库名"), 2350);
        list->addColumn(QStringLiteral("对应帐套名"), 2000);
        c = list;
        break;
      }
      case Kind::Label: {
        auto *label = add<Label>(name, container);
        label->setCaption(text);
        label->setColors(d.fore, d.back);
        label->setBorder(d.border);
        c = label;
        break;
      }
      case Kind::Panel: {
        auto *box = add<PictureBox>(name, container);
        box->setBackColor(d.back);
        c = panel = box;
        break;
      }
      case Kind::Button: {
        auto *button = add<CommandButton>(name, container);
        button->setCaption(text);
        c = button;
        break;
      }
      case Kind::TextBox: {
        auto *box = add<TextBox>(name, container);
        box->setText(text);
        QPalette tp = box->widget()->palette();
        tp.setColor(QPalette::Text, d.fore);
        box->widget()->setPalette(tp);
        c = box;
        break;
      }
      case Kind::ProgressBar:
        c = add<ProgressBar>(name, container);
        break;
    }
    c->Move(d.left, d.top, d.width, d.height);
    c->setTabIndex(tab++);
    if (d.kind != Kind::Panel && d.kind != Kind::ProgressBar) c->widget()->setFont(songti);
  }
  databaseList = static_cast<ListView *>(control(QStringLiteral("DataList")));
  listHeading = static_cast<Label *>(control(QStringLiteral("Label7")));
  listHeading->setCentered(true);
  lowerPanel = static_cast<PictureBox *>(panel);
  switchServerButton = static_cast<CommandButton *>(control(QStringLiteral("Command3")));
  periodCountEdit = static_cast<TextBox *>(control(QStringLiteral("Text1")));
  exitButton = static_cast<CommandButton *>(control(QStringLiteral("Command2")));
  runButton = static_cast<CommandButton *>(control(QStringLiteral("Command1")));
  periodAfterLabel = static_cast<Label *>(control(QStringLiteral("OverPeriod")));
  periodCountLabel = static_cast<Label *>(control(QStringLiteral("Label4")));
  periodBeforeLabel = static_cast<Label *>(control(QStringLiteral("CurPeriod")));
  chosenDatabaseLabel = static_cast<Label *>(control(QStringLiteral("DataName")));
  progressBar = static_cast<ProgressBar *>(control(QStringLiteral("oBar")));

  setDefaultButton(runButton);
  applyTabOrder();

  runButton->Click = [this] { onRunClicked(); };
  exitButton->Click = [this] { onExitClicked(); };
  switchServerButton->Click = [this] { onSwitchServerClicked(); };
  databaseList->DblClick = [this] { onDatabaseDoubleClicked(); };
  periodCountEdit->Change = [this] { onPeriodCountChanged(); };
}

void MainWindow::connectTo(const QString &database) {
  connection = std::make_shared<adodb::Connection>();
  // The database goes to the driver apart from the string, so that its name,
  // whatever it holds, can only ever name that database.
  connection->ConnectionString = connString;
  connection->DefaultDatabase = database;
  connection->CursorLocation = adodb::adUseClient;
  // Every wait on the server is bounded: the login too.
  connection->ConnectionTimeout = commandTimeoutSeconds;
  connection->CommandTimeout = commandTimeoutSeconds;
  connection->Open();
}

void MainWindow::Form_Resize() {
  // Continue on error: a step that fails is dropped and the next one runs.
  const int W = ScaleWidth(), H = ScaleHeight();
  // The panel keeps its height and sits 50 twips above the bottom edge.
  try {
    lowerPanel->setTop(H - lowerPanel->Height() - 50);
  } catch (const Error &) {
  }
  // The list fills what is left above it, 100 twips clear of it; in a window
  // too low for that the height would be negative and the list keeps its own.
  try {
    databaseList->setHeight(lowerPanel->Top() - databaseList->Top() - 100);
  } catch (const Error &) {
  }
  // Every control but the buttons, Label4 and a box or label reading exactly
  // "Text1" spans the window as wide as its left margin allows on both sides;
  // W counts for those in the panel too, so they run past the panel's edge.
  for (auto &c : Controls()) {
    bool widen;
    try {
      bool notButton = c->KindName() != QLatin1String("CommandButton");
      bool notLabel4 = c->Name() != QLatin1String("Label4");
      bool notText1 = c->DefaultValue().toString() != QLatin1String("Text1");
      widen = notButton && notLabel4 && notText1;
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
    databaseList->setColumnWidth(2, databaseList->Width() - databaseList->ColumnWidth(1));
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
