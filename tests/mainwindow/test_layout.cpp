// The main window's controls, its layout on resize, and its commands.
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QRawFont>
#include <QTest>

#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
#include "support/windows.h"

using platform::Control;

// Qt Test suite for MainWindow: one server process, loaded from discovery.sql, lives for the whole
// suite, created in initTestCase and released in cleanupTestCase, while cleanup resets the runtime
// after every test function so windows and the ended state of one test do not reach the next.
class TestLayout : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

  // Opens the main window against the shared server and puts it in the normal, not maximized,
  // state so that the resizes that follow take effect; the test of the opening state calls
  // openMainWindow directly for that reason.
  MainWindow *loadedWindow() {
    MainWindow *w = openMainWindow(*server_);
    w->showNormal();
    return w;
  }
  // Takes both sides in twips and converts each to pixels before resizing; resize then checks that
  // ScaleWidth and ScaleHeight read back exactly the twips asked for.
  static void resizeClient(MainWindow *w, int widthTwips, int heightTwips) {
    w->resize(platform::twipsToPixels(widthTwips), platform::twipsToPixels(heightTwips));
  }

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>(QStringList{QStringLiteral("discovery.sql")});
    // The server's own error text is the failure message, so a script that does not load says why.
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }
  void cleanup() { resetRuntime(); }
  void cleanupTestCase() { server_.reset(); }

  void controlsAsDesigned() {
    // Constructed but never opened through openMainWindow, the window keeps the values it was
    // designed with; no resize has rearranged anything yet.
    MainWindow w;  // not loaded: design values
    QCOMPARE(w.Caption(), QStringLiteral("工业反结帐－QUENMARLY"));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 192, 255));
    struct Expect {
      const char *name, *kind, *container;
      int left, top, width, height, tab;
    };
    // Each row gives the name, the control kind, the container's name (empty for a control placed
    // on the form itself), then left, top, width and height in twips, then the tab index; tab
    // indexes run 0 to 11 in row order.
    const Expect expected[] = {
        {"DataList", "ListView", "", 120, 480, 4695, 1935, 0},
        {"Label7", "Label", "", 120, 120, 4695, 255, 1},
        {"Picture1", "PictureBox", "", 120, 2520, 5655, 2295, 2},
        {"Command3", "CommandButton", "Picture1", 3120, 1080, 1335, 375, 3},
        {"Text1", "TextBox", "Picture1", 2640, 720, 2055, 270, 4},
        {"Command2", "CommandButton", "Picture1", 1680, 1080, 1215, 375, 5},
        {"Command1", "CommandButton", "Picture1", 120, 1080, 1335, 375, 6},
        {"OverPeriod", "Label", "Picture1", 0, 1560, 4695, 255, 7},
        {"Label4", "Label", "Picture1", 0, 720, 2655, 255, 8},
        {"CurPeriod", "Label", "Picture1", 0, 360, 4695, 255, 9},
        {"DataName", "Label", "Picture1", 0, 0, 4695, 255, 10},
        {"oBar", "ProgressBar", "Picture1", 0, 2040, 4695, 255, 11},
    };
    for (const Expect &e : expected) {
      Control *c = w.control(QLatin1String(e.name));
      // A missing control fails here with its name as the message, before any of the dereferences
      // below.
      QVERIFY2(c, e.name);
      QCOMPARE(c->KindName(), QLatin1String(e.kind));
      // A control with no container compares as an empty string, which matches the empty container
      // column.
      QCOMPARE(c->Container() ? c->Container()->Name() : QString(), QLatin1String(e.container));
      // The five values are compared as one list, so a mismatch shows all of them at once.
      QCOMPARE(QList<int>({c->Left(), c->Top(), c->Width(), c->Height(), c->TabIndex()}),
               QList<int>({e.left, e.top, e.width, e.height, e.tab}));
    }
    QCOMPARE(w.listHeading()->Caption(), QStringLiteral("请从以下数据库中双击选择须结转帐套数据库"));
    QCOMPARE(w.switchServerButton()->Caption(), QStringLiteral("切换服务器"));
    QCOMPARE(w.exitButton()->Caption(), QStringLiteral("退出"));
    QCOMPARE(w.runButton()->Caption(), QStringLiteral("反结转"));
    QCOMPARE(w.periodCountEdit()->Text(), QStringLiteral("1"));
    QCOMPARE(w.periodAfterLabel()->Caption(), QStringLiteral("反结转后工业当前期间为："));
    QCOMPARE(w.periodCountLabel()->Caption(), QStringLiteral("请在右边空格输入结转期间数："));
    QCOMPARE(w.periodBeforeLabel()->Caption(), QStringLiteral("反结转前工业当前期间为："));
    QCOMPARE(w.chosenDatabaseLabel()->Caption(), QStringLiteral("需反结转数据库为："));
    QCOMPARE(w.databaseList()->ColumnCaption(1), QStringLiteral("可反结帐数据库名"));
    QCOMPARE(w.databaseList()->ColumnCaption(2), QStringLiteral("对应帐套名"));
    QCOMPARE(w.databaseList()->ColumnWidth(1), 2350);
    QCOMPARE(w.databaseList()->ColumnWidth(2), 2000);
    QVERIFY(!w.databaseList()->view()->isSortingEnabled());
    QCOMPARE(w.defaultButton(), w.runButton());
    // Only the first family the font asks for is checked here; the family the platform actually
    // resolves is checked by the next test.
    QCOMPARE(w.periodCountEdit()->widget()->font().families().first(), QStringLiteral("宋体"));
    QCOMPARE(w.periodAfterLabel()->label()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(w.periodAfterLabel()->label()->palette().color(QPalette::Window), QColor(255, 192, 192));
    QCOMPARE(w.periodCountEdit()->widget()->palette().color(QPalette::Text), QColor(0, 128, 128));
  }

  // 宋体 where it exists (Windows); elsewhere a fallback named beside it that
  // has the Chinese characters itself, not glyph by glyph from other fonts.
  void everyCaptionShowsInAFontThatHasItsCharacters() {
    // For each control showing Chinese text, the font the platform resolves must hold every
    // character itself.
    MainWindow w;
#ifdef _WIN32
    // the window's own font borrows its Chinese glyphs where SimSun is missing
    if (!QFontDatabase::hasFamily(QStringLiteral("SimSun")))
      QCOMPARE(w.font().hintingPreference(), QFont::PreferNoHinting);
#endif
    // Only labels, command buttons and the database list are checked; the list contributes its two
    // column captions and every other control is skipped.
    for (auto &c : w.Controls()) {
      QStringList texts;
      if (c->KindName() == QLatin1String("Label"))
        texts << static_cast<platform::Label *>(c.get())->Caption();
      else if (c->KindName() == QLatin1String("CommandButton"))
        texts << static_cast<platform::CommandButton *>(c.get())->Caption();
      else if (c.get() == w.databaseList())
        texts << w.databaseList()->ColumnCaption(1) << w.databaseList()->ColumnCaption(2);
      else
        continue;
      // QRawFont::fromFont gives the single font actually chosen, so supportsCharacter below
      // answers for that font alone, and QFontInfo names that same font.
      const QFont font = c->widget()->font();
      const QRawFont raw = QRawFont::fromFont(font);
      const QString family = QFontInfo(font).family();
      QVERIFY2(raw.isValid(), qPrintable(c->Name()));
      // The resolved family must be one the control's font lists, or SimSun, the Latin name under
      // which 宋体 can resolve.
      QVERIFY2(font.families().contains(family) || family == QStringLiteral("SimSun"),
               qPrintable(c->Name() + QStringLiteral(": ") + family));
#ifdef _WIN32
      // under Wine's GDI the outline cut's hinting breaks 9-point glyphs
      // apart, and any cut's where it has no bitmaps
      QVERIFY2(family != QStringLiteral("WenQuanYi Zen Hei"), qPrintable(c->Name()));
      // A WenQuanYi family other than Zen Hei is accepted only when hinting is turned off.
      if (family.startsWith(QLatin1String("WenQuanYi"))) QCOMPARE(font.hintingPreference(), QFont::PreferNoHinting);
#endif
      // Characters are checked one by one, so a failure names the control, the resolved family and
      // the exact character that is missing.
      for (const QString &text : texts)
        for (QChar ch : text)
          QVERIFY2(raw.supportsCharacter(ch),
                   qPrintable(c->Name() + QStringLiteral(": ") + family + QStringLiteral(" lacks ") + ch));
    }
  }

  // Sizes are in twips. 4995 is narrower than 5280, the width the count box needs before it grows;
  // 2700 is too low to leave the list a positive height; 5280 gives the count box a width of
  // exactly 0.
  void resize_data() {
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("H");
    QTest::newRow("large") << 11100 << 8400;
    QTest::newRow("5000 wide: the count box keeps its width") << 4995 << 8400;
    QTest::newRow("too low for the list") << 11100 << 2700;
    QTest::newRow("W exactly 5280") << 5280 << 6000;
  }

  // Every row starts from 9000 by 6000, so the widths and heights taken as "before" are known
  // values the layout must keep whenever a new size would make them negative.
  void resize() {
    QFETCH(int, W);
    QFETCH(int, H);
    MainWindow *w = loadedWindow();
    resizeClient(w, 9000, 6000);
    const int countBoxBefore = w->periodCountEdit()->Width(), listBefore = w->databaseList()->Height();
    resizeClient(w, W, H);
    QCOMPARE(w->ScaleWidth(), W);
    QCOMPARE(w->ScaleHeight(), H);
    // The list fills the height between its top at 480 and the lower panel, less a 100-twip gap: H
    // 8400 gives 8400 - 2295 - 50 - 480 - 100 = 5475, while H 2700 gives -225, so the list keeps
    // the height it had at 6000.
    const int listHeight = H - 2295 - 50 - 480 - 100;
    // The lower panel, 2295 high, sits 50 twips above the bottom edge.
    QCOMPARE(w->lowerPanel()->Top(), H - 2295 - 50);
    QCOMPARE(w->lowerPanel()->Width(), W - 240);
    QCOMPARE(w->databaseList()->Top(), 480);
    QCOMPARE(w->databaseList()->Height(), listHeight >= 0 ? listHeight : listBefore);
    QCOMPARE(w->databaseList()->Width(), W - 240);
    QCOMPARE(w->listHeading()->Width(), W - 240);
    // These four controls take the full client width W, not W - 240 like the list and its heading.
    for (Control *c : std::initializer_list<Control *>{w->chosenDatabaseLabel(), w->periodBeforeLabel(),
                                                       w->periodAfterLabel(), w->progressBar()})
      QCOMPARE(c->Width(), W);
    // The count box takes what is left of W after 5280 twips: for W 4995 that is -285, so the box
    // keeps its earlier width; for W 5280 it becomes 0.
    QCOMPARE(w->periodCountEdit()->Width(), W - 5280 >= 0 ? W - 5280 : countBoxBefore);
    QCOMPARE(w->periodCountLabel()->Width(), 2655);
    QCOMPARE(w->runButton()->Width(), 1335);
    QCOMPARE(w->exitButton()->Width(), 1215);
    QCOMPARE(w->switchServerButton()->Width(), 1335);
    // The first column keeps its designed 2350 and the second takes the rest of the list's width,
    // e.g. 11100 - 240 - 2350 = 8510.
    QCOMPARE(w->databaseList()->ColumnWidth(1), 2350);
    QCOMPARE(w->databaseList()->ColumnWidth(2), W - 240 - 2350);
  }

  // With the count box holding exactly "Text1" a resize leaves the box's width alone, while a
  // label captioned "Text1" still resizes; the lowercase "text1" does not hold the box, which
  // grows to 9900 - 5280 = 4620.
  void aTextOfExactlyText1KeepsItsWidth() {
    // Collects the invalid-count message that setting "Text1" in the count box brings up.
    MessageBoxes boxes;
    MainWindow *w = loadedWindow();
    resizeClient(w, 9000, 6000);
    int before = w->periodCountEdit()->Width();
    w->periodCountEdit()->edit()->setText(QStringLiteral("Text1"));
    w->periodBeforeLabel()->setCaption(QStringLiteral("Text1"));
    resizeClient(w, 10500, 6000);
    QCOMPARE(w->periodCountEdit()->Width(), before);
    QCOMPARE(w->periodBeforeLabel()->Width(), 9000);
    w->periodCountEdit()->edit()->setText(QStringLiteral("text1"));
    resizeClient(w, 9900, 6000);
    QCOMPARE(w->periodCountEdit()->Width(), 9900 - 5280);
  }

  void aDraggedFirstColumnSetsTheSecond() {
    MainWindow *w = loadedWindow();
    resizeClient(w, 9000, 6000);
    // Header sections count from 0 and ColumnWidth from 1, so section 0 is column 1; dragged to
    // 3000 twips, it keeps 3000 at the next resize and column 2 gets 10500 - 240 - 3000 = 7260.
    w->databaseList()->view()->header()->resizeSection(0, platform::twipsToPixels(3000));
    resizeClient(w, 10500, 6000);
    QCOMPARE(w->databaseList()->ColumnWidth(1), 3000);
    QCOMPARE(w->databaseList()->ColumnWidth(2), 10500 - 240 - 3000);
  }

  void theWindowOpensMaximizedWithFocusOnTheList() {
    // Opened without loadedWindow, whose showNormal would undo the maximized state checked here.
    MainWindow *w = openMainWindow(*server_);
    QVERIFY(w->isMaximized());
    QCOMPARE(QApplication::focusWidget(), w->databaseList()->widget());
  }

  void exitAndTheCloseBoxEndTheProgram() {
    // Collects any message boxes; the last check requires that neither way of ending the program
    // asked anything.
    MessageBoxes boxes;
    MainWindow *w = loadedWindow();
    w->exitButton()->click();
    QVERIFY(platform::Runtime::ended());
    // Clears the ended state so that the close box of a second window can be shown to set it
    // again.
    resetRuntime();
    w = loadedWindow();
    w->close();
    QVERIFY(platform::Runtime::ended());
    QVERIFY(boxes.shown.empty());
  }

  void switchingHidesTheWindowAndOpensALogin() {
    MainWindow *w = loadedWindow();
    // Three rounds: each switch hides the current window with its connection still open, and the
    // login form's Command1 leads to a new visible main window, which the next round switches away
    // from.
    for (int i = 0; i < 3; i++) {
      w->switchServerButton()->click();
      QVERIFY(!w->isVisible());
      QVERIFY(!w->isUnloaded());
      QVERIFY(w->connection()->IsOpen());
      platform::Form *login = nullptr;
      for (platform::Form *f : platform::Form::loadedForms())
        if (f->Name() == QLatin1String("sqlsrvfrm")) login = f;
      QVERIFY(login && login->isVisible());
      static_cast<platform::CommandButton *>(login->control(QStringLiteral("Command1")))->click();
      // Reset so that only a visible window named frmcheck found below passes; the hidden ones
      // from earlier rounds do not match.
      w = nullptr;
      for (platform::Form *f : platform::Form::loadedForms())
        if (f->Name() == QLatin1String("frmcheck") && f->isVisible()) w = static_cast<MainWindow *>(f);
      QVERIFY(w);
    }
    // Each round left its window hidden but loaded, so after three rounds three are hidden.
    int hidden = 0;
    for (platform::Form *f : platform::Form::loadedForms())
      if (f->Name() == QLatin1String("frmcheck") && !f->isVisible()) hidden++;
    QCOMPARE(hidden, 3);
    w->exitButton()->click();
    QVERIFY(platform::Runtime::ended());
  }
};

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
