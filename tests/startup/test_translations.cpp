// The toolkit's own words in Chinese: the program's message boxes show 确定,
// 是 and 否 (with Alt+Y and Alt+N still answering), and a text box's context
// menu is in Chinese; read from the real widgets, offscreen.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/translations.h"

namespace {

// The texts of a box's buttons, left to right as the box lays them out.
QStringList buttonTexts(QMessageBox &box) {
  QList<QAbstractButton *> buttons = box.buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
  QStringList texts;
  for (QAbstractButton *b : buttons) texts << b->text();
  return texts;
}

}  // namespace

class TestTranslations : public QObject {
  Q_OBJECT

  QString loaded_;

 private slots:
  void initTestCase() {
    loaded_ = shared::installToolkitTranslation();
    QVERIFY2(loaded_.endsWith(QStringLiteral("qtbase_zh_CN.qm")), qPrintable(loaded_));
  }
  void cleanup() { platform::Runtime::onMessageBox = nullptr; }

  void messageBoxesShowChineseButtons_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("byDefault");
    // One button: Enter presses it without its being made the default.
    QTest::newRow("a message") << platform::vbInformation << QStringList{QStringLiteral("确定")} << QString();
    QTest::newRow("a question, No the default")
        << (platform::vbYesNo | platform::vbExclamation | platform::vbDefaultButton2)
        << QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")} << QStringLiteral("否(&N)");
    QTest::newRow("a question, Yes the default")
        << (platform::vbYesNo | platform::vbExclamation)
        << QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)")} << QStringLiteral("是(&Y)");
  }
  void messageBoxesShowChineseButtons() {
    QFETCH(int, buttons);
    QFETCH(QStringList, texts);
    QFETCH(QString, byDefault);
    QStringList shown;
    QString defaultText;
    platform::Runtime::onMessageBox = [&](QMessageBox &box) {
      shown = buttonTexts(box);
      defaultText = box.defaultButton() ? box.defaultButton()->text() : QString();
      box.defaultButton() ? box.defaultButton()->click() : box.buttons().first()->click();
    };
    platform::MsgBox(QStringLiteral("选择“是”后……"), buttons, QStringLiteral("quenmarly"));
    QCOMPARE(shown, texts);
    QCOMPARE(defaultText, byDefault);
  }

  // The keys the e2e tests and operators press: the Chinese buttons keep
  // their accelerators, whichever button is the default.
  void altKeysAnswerTheQuestion_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("answer");
    const int noByDefault = platform::vbYesNo | platform::vbDefaultButton2;
    QTest::newRow("Alt+Y, No the default") << int(Qt::Key_Y) << noByDefault << platform::vbYes;
    QTest::newRow("Alt+N, Yes the default") << int(Qt::Key_N) << platform::vbYesNo << platform::vbNo;
  }
  void altKeysAnswerTheQuestion() {
    QFETCH(int, key);
    QFETCH(int, buttons);
    QFETCH(int, answer);
    QMessageBox::StandardButton byKey = QMessageBox::NoButton;
    platform::Runtime::onMessageBox = [&](QMessageBox &box) {
      // The key goes to the box as the window system gives it, to the
      // active window; a button's accelerator clicks it a moment later.
      box.activateWindow();
      if (QTest::qWaitFor([&] { return box.isActiveWindow(); })) {
        QTest::keyClick(&box, Qt::Key(key), Qt::AltModifier);
        QTest::qWaitFor([&] { return box.clickedButton() != nullptr; }, 2000);
      }
      if (box.clickedButton()) byKey = box.standardButton(box.clickedButton());
      // A key that answered nothing leaves the box open.
      if (box.isVisible()) box.reject();
    };
    const int said = platform::MsgBox(QStringLiteral("确认？"), buttons, QStringLiteral("quenmarly"));
    QCOMPARE(byKey, answer == platform::vbYes ? QMessageBox::Yes : QMessageBox::No);
    QCOMPARE(said, answer);
  }

  // The text boxes' context menu (the period box of the main window).
  void aTextBoxContextMenuIsInChinese() {
    MainWindow w;
    std::unique_ptr<QMenu> menu(w.periodCountEdit()->edit()->createStandardContextMenu());
    QStringList texts;
    for (QAction *a : menu->actions())
      if (!a->isSeparator()) texts << a->text().section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(texts, (QStringList{QStringLiteral("撤消(&U)"), QStringLiteral("重做(&R)"), QStringLiteral("剪切(&T)"),
                                 QStringLiteral("复制(&C)"), QStringLiteral("粘贴(&P)"), QStringLiteral("删除"),
                                 QStringLiteral("全选")}));
  }
};

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
