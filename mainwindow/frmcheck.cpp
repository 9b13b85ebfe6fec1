/*
 * Builds the main window. It holds a two-column database list with a caption label above it, and
 * inside Picture1 the labels for the chosen database and periods, the count box preset to "1",
 * three buttons and a progress bar. The constructor colours, sizes and centres the window, marks
 * it to start maximized, then builds and wires the controls. connectTo opens a fresh connection on
 * ConnString to one database and stores it in Conn. Form_Resize keeps Picture1 at the bottom and
 * stretches the list above it. Command3 hides this window behind a new sqlsrvfrm, while Command2
 * and closing call Runtime::End.
 */
#include "mainwindow/frmcheck.h"

#include "login/sqlsrvfrm.h"
#include "platform/runtime.h"

using namespace platform;

namespace {
const QColor kWindowBlue(192, 192, 255);
const QColor kPink(255, 192, 192);
const QColor kRed(255, 0, 0);
}  // namespace

frmcheck::frmcheck() : Form(QStringLiteral("frmcheck")) {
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

void frmcheck::buildControls() {
  // One font serves every control except Picture1 and oBar, and the loop below applies it.
  const QFont songti = makeFont({QStringLiteral("宋体"), 9, 134});

  DataList = add<ListView>(QStringLiteral("DataList"));
  DataList->Move(120, 480, 4695, 1935);
  // Column widths are in twips and together take 4350 of the list's 4695.
  DataList->addColumn(QStringLiteral("可反结帐数据库名"), 2350);
  DataList->addColumn(QStringLiteral("对应帐套名"), 2000);

  Label7 = add<Label>(QStringLiteral("Label7"));
  Label7->Move(120, 120, 4695, 255);
  Label7->setCaption(QStringLiteral("请从以下数据库中双击选择须结转帐套数据库"));
  Label7->setColors(QColor(), kPink);
  Label7->setCentered(true);
  Label7->setBorder(true);

  Picture1 = add<PictureBox>(QStringLiteral("Picture1"));
  Picture1->Move(120, 2520, 5655, 2295);
  Picture1->setBackColor(kWindowBlue);

  // A control added to Picture1 is placed relative to it, so those at left 0 line up with its left
  // edge.
  Command3 = add<CommandButton>(QStringLiteral("Command3"), Picture1);
  Command3->Move(3120, 1080, 1335, 375);
  Command3->setCaption(QStringLiteral("切换服务器"));

  Text1 = add<TextBox>(QStringLiteral("Text1"), Picture1);
  Text1->Move(2640, 720, 2055, 270);
  Text1->setText(QStringLiteral("1"));
  QPalette tp = Text1->widget()->palette();
  tp.setColor(QPalette::Text, QColor(0, 128, 128));
  Text1->widget()->setPalette(tp);

  Command2 = add<CommandButton>(QStringLiteral("Command2"), Picture1);
  Command2->Move(1680, 1080, 1215, 375);
  Command2->setCaption(QStringLiteral("退出"));

  Command1 = add<CommandButton>(QStringLiteral("Command1"), Picture1);
  Command1->Move(120, 1080, 1335, 375);
  Command1->setCaption(QStringLiteral("反结转"));

  OverPeriod = add<Label>(QStringLiteral("OverPeriod"), Picture1);
  OverPeriod->Move(0, 1560, 4695, 255);
  OverPeriod->setCaption(QStringLiteral("反结转后工业当前期间为："));
  OverPeriod->setColors(QColor(0, 0, 255), kPink);
  OverPeriod->setBorder(true);

  Label4 = add<Label>(QStringLiteral("Label4"), Picture1);
  Label4->Move(0, 720, 2655, 255);
  Label4->setCaption(QStringLiteral("请在右边空格输入结转期间数："));
  Label4->setColors(kRed, QColor());
  Label4->setBorder(true);

  CurPeriod = add<Label>(QStringLiteral("CurPeriod"), Picture1);
  CurPeriod->Move(0, 360, 4695, 255);
  CurPeriod->setCaption(QStringLiteral("反结转前工业当前期间为："));
  CurPeriod->setColors(kRed, QColor());
  CurPeriod->setBorder(true);

  DataName = add<Label>(QStringLiteral("DataName"), Picture1);
  DataName->Move(0, 0, 4695, 255);
  DataName->setCaption(QStringLiteral("需反结转数据库为："));
  DataName->setColors(kRed, QColor());
  DataName->setBorder(true);

  oBar = add<ProgressBar>(QStringLiteral("oBar"), Picture1);
  oBar->Move(0, 2040, 4695, 255);

  // Tab indexes follow this list's order, from 0 for DataList to 11 for oBar, so focus starts in
  // the database list. applyTabOrder needs all of them set first.
  int tab = 0;
  for (Control *c : std::initializer_list<Control *>{DataList, Label7, Picture1, Command3, Text1, Command2, Command1,
                                                     OverPeriod, Label4, CurPeriod, DataName, oBar}) {
    c->setTabIndex(tab++);
    if (c != Picture1 && c != oBar) c->widget()->setFont(songti);
  }
  // Pressing Enter runs Command1.
  setDefaultButton(Command1);
  applyTabOrder();

  Command1->Click = [this] { Command1_Click(); };
  Command2->Click = [this] { Command2_Click(); };
  Command3->Click = [this] { Command3_Click(); };
  DataList->DblClick = [this] { DataList_DblClick(); };
  Text1->Change = [this] { Text1_Change(); };
}

void frmcheck::connectTo(const QString &database) {
  // Each call replaces Conn, and an earlier connection is released once no other shared_ptr holds
  // it.
  Conn = std::make_shared<adodb::Connection>();
  // The database goes to the driver apart from the string, so that its name,
  // whatever it holds, can only ever name that database.
  Conn->ConnectionString = ConnString;
  Conn->DefaultDatabase = database;
  Conn->CursorLocation = adodb::adUseClient;
  Conn->ConnectionTimeout = 0;
  // This is set before Open, so every statement on this connection gets the window's limit, 180
  // seconds unless it is changed.
  Conn->CommandTimeout = commandTimeoutSeconds;
  Conn->Open();
}

void frmcheck::Form_Resize() {
  // Continue on error: a step that fails is dropped and the next one runs.
  const int W = ScaleWidth(), H = ScaleHeight();
  try {
    // Picture1 ends 50 twips above the bottom: with H at 4950 and its height at 2295, its top is
    // 2605.
    Picture1->setTop(H - Picture1->Height() - 50);
  } catch (const Error &) {
  }
  try {
    // The list fills the space down to 100 twips above Picture1: with that top at 2605 and its own
    // top at 480, its height is 2025.
    DataList->setHeight(Picture1->Top() - DataList->Top() - 100);
  } catch (const Error &) {
  }
  // Each control that is not a button, not Label4 and whose DefaultValue is not "Text1" gets equal
  // margins on both sides. For example, DataList at left 120 in a width of 4935 becomes 4695 wide.
  for (auto &c : Controls()) {
    bool widen;
    try {
      bool notButton = c->KindName() != QLatin1String("CommandButton");
      bool notLabel4 = c->Name() != QLatin1String("Label4");
      bool notText1 = c->DefaultValue().toString() != QLatin1String("Text1");
      widen = notButton && notLabel4 && notText1;
    } catch (const Error &) {
      // When the test itself throws, the control is widened anyway.
      widen = true;
    }
    if (widen) {
      try {
        c->setWidth(W - 2 * c->Left());
      } catch (const Error &) {
      }
    }
  }
  try {
    // Column 2 takes the rest of the list's width: 4695 less column 1's 2350 leaves 2345.
    DataList->setColumnWidth(2, DataList->Width() - DataList->ColumnWidth(1));
  } catch (const Error &) {
  }
}

void frmcheck::Command2_Click() { Runtime::End(); }

void frmcheck::Command3_Click() {
  // The window is hidden, not unloaded, so it stays alive while the new login window is up.
  Hide();
  auto *login = new sqlsrvfrm();
  login->Show();
}

// Closing the window calls Runtime::End unconditionally.
bool frmcheck::Form_QueryUnload() { Runtime::End(); }
