// Start-up, the shared state, connection strings and the login window.
#include <QTest>

#include "login/sqlsrvfrm.h"
#include "mainwindow/frmcheck.h"
#include "platform/connectionstring.h"
#include "platform/runtime.h"
#include "startup/module1.h"
#include "support/message_boxes.h"
#include "support/windows.h"

namespace {

// Scans the loaded forms for the first one named "sqlsrvfrm" that is not yet unloaded, so a login
// window counts here even while hidden; returns nullptr when there is none.
sqlsrvfrm *visibleLogin() {
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("sqlsrvfrm") && !f->isUnloaded()) return static_cast<sqlsrvfrm *>(f);
  return nullptr;
}

// Unlike visibleLogin this demands isVisible(), so a main window that a server switch has hidden
// but kept loaded is skipped, and only the window now on screen is found.
frmcheck *visibleMain() {
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("frmcheck") && f->isVisible()) return static_cast<frmcheck *>(f);
  return nullptr;
}

// Resets the runtime, runs Module1::Main through the dispatcher, then waits until the login window
// is exposed so that focus and key clicks reach a window on screen; returns nullptr if Main left
// no login window.
sqlsrvfrm *startProgram() {
  resetRuntime();
  platform::Runtime::dispatch(Module1::Main);
  sqlsrvfrm *login = visibleLogin();
  if (login) (void)QTest::qWaitForWindowExposed(login);
  return login;
}

}  // namespace

// One StandinProcess serves every test here; cleanup() resets the runtime after each test so that
// forms and Module1 values never carry from one test into the next.
class TestLogin : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>(QStringList{QStringLiteral("discovery.sql")});
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }
  void cleanup() { resetRuntime(); }
  void cleanupTestCase() { server_.reset(); }

  // Only spaces are trimmed: "  srv\\inst  " gives server=srv\inst and "   " gives an empty pwd,
  // while tabs stay. A value holding ';' or starting with '{' is wrapped in braces, so "{x"
  // becomes "{{x}"; '}' and '=' elsewhere stay unwrapped.
  void connectionStrings_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start values") << "." << "" << "driver={sql server};server=.;uid=sa;pwd=;database=";
    QTest::newRow("spaces trimmed in the string") << "  srv\\inst  " << "  pw  " << "driver={sql server};server=srv\\inst;uid=sa;pwd=pw;database=";
    QTest::newRow("blank server") << "" << "   " << "driver={sql server};server=;uid=sa;pwd=;database=";
    QTest::newRow("tabs are no spaces") << "\tsrv" << "p\t" << "driver={sql server};server=\tsrv;uid=sa;pwd=p\t;database=";
    QTest::newRow("semicolon goes in braces") << "h" << "a;b" << "driver={sql server};server=h;uid=sa;pwd={a;b};database=";
    QTest::newRow("leading brace goes in braces") << "h" << "{x" << "driver={sql server};server=h;uid=sa;pwd={{x};database=";
    QTest::newRow("other values stay as typed") << "h,1433" << "a}c=d" << "driver={sql server};server=h,1433;uid=sa;pwd=a}c=d;database=";
  }
  void connectionStrings() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(connstring::compose(server, password), expected);
  }

  // Each row is named by its password and mixes separators, braces, outer spaces and non-Latin
  // text, so the braces rule of compose is tried against a real driver login.
  void passwordsWithSpecialCharactersLogIn_data() {
    QTest::addColumn<QString>("password");
    for (const char *p : {"a;b", "p=w", "a}c", "{x", " sp ", "{x}", "x}", "}", "a;b}", "}{;", "a=b;c=d", "密码;"})
      QTest::newRow(p) << QString::fromUtf8(p);
  }
  void passwordsWithSpecialCharactersLogIn() {
    QFETCH(QString, password);
    StandinProcess server({}, {}, password);
    QVERIFY2(server.started(), qPrintable(server.error()));
    adodb::Connection c;
    c.ConnectionString = connstring::compose(server.server(), password);
    c.DefaultDatabase = QStringLiteral("master");
    if (password.startsWith(QLatin1Char(' '))) {
      // typed spaces around a password are trimmed away, as for the server name
      QVERIFY_THROWS_EXCEPTION(platform::Error, c.Open());
      return;
    }
    c.Open();
    QCOMPARE(adodb::FieldText(*c.Execute(QStringLiteral("select db_name()")), 0), QStringLiteral("master"));
  }

  // The driver cannot carry "};" inside a server name or password: confirming
  // refuses it with a message, keeps the window open and stores nothing.
  void valuesTheDriverCannotCarryAreRefused_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    // "};" is refused anywhere in either value, at its end as well as inside.
    QTest::newRow("password with };") << "." << "a};b";
    QTest::newRow("password ending in };") << "." << "pw};";
    QTest::newRow("server with };") << "h};x" << "";
  }
  // Drives the real window: one message box with the caption "quenmarly", the same login still up,
  // no main window, Module1 still at its start values and the runtime still running. The window is
  // unloaded here before cleanup resets the runtime.
  void valuesTheDriverCannotCarryAreRefused() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    MessageBoxes boxes;
    sqlsrvfrm *login = startProgram();
    QVERIFY(login);
    login->Text1->edit()->setText(server);
    login->Text2->edit()->setText(password);
    login->Command1->click();
    QCOMPARE(boxes.texts(), QStringList({QStringLiteral("服务器名称和密码中不能含有“};”，请修改！")}));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(visibleLogin(), login);
    QVERIFY(!visibleMain());
    QCOMPARE(Module1::ServerName, QStringLiteral("."));
    QCOMPARE(Module1::ServerPwd, QString());
    QCOMPARE(login->Text2->Text(), password);  // nothing cut or altered
    QVERIFY(!platform::Runtime::ended());
    login->Unload();
  }

  // The start values Main leaves: server ".", no password, database "master" and MainOpened 0, a
  // 4620 by 1875 scale area, a masked password box and focus on Command1.
  void firstOpening() {
    sqlsrvfrm *login = startProgram();
    QVERIFY(login);
    QCOMPARE(Module1::ServerName, QStringLiteral("."));
    QCOMPARE(Module1::ServerPwd, QString());
    QCOMPARE(Module1::DBName, QStringLiteral("master"));
    QCOMPARE(Module1::MainOpened, qint16(0));
    QCOMPARE(login->Caption(), QStringLiteral("登陆服务器"));
    QCOMPARE(login->Text1->Text(), QStringLiteral("."));
    QCOMPARE(login->Text2->Text(), QString());
    QCOMPARE(login->ScaleWidth(), 4620);
    QCOMPARE(login->ScaleHeight(), 1875);
    QCOMPARE(login->Text2->edit()->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), login->Command1->widget());
    QCOMPARE(login->Label1->Caption(), QStringLiteral("服务器名称："));
    QCOMPARE(login->Label2->Caption(), QStringLiteral("服务器密码："));
    QCOMPARE(login->Command2->Caption(), QStringLiteral("取消"));
  }

  // Tab moves Command1 → Command2 → Text1 → Text2 → Command1, and entering a text box selects all
  // of it: "server one" has 10 characters, "pw12" has 4.
  void tabOrderSelectsWholeTexts() {
    sqlsrvfrm *login = startProgram();
    login->Text1->edit()->setText(QStringLiteral("server one"));
    login->Text2->edit()->setText(QStringLiteral("pw12"));
    login->Command1->widget()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->Command2->widget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->Text1->widget());
    QCOMPARE(login->Text1->SelStart(), 0);
    QCOMPARE(login->Text1->SelLength(), 10);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->Text2->widget());
    QCOMPARE(login->Text2->SelLength(), 4);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->Command1->widget());
  }

  // Escape in Text2 leaves the window open, and Return on the focused Command1 confirms.
  // ServerName is stored with its outer spaces, yet the connection opens and discovery.sql lists 3
  // databases; the login is unloaded and no box appears.
  void escapeDoesNothingAndEnterConfirms() {
    MessageBoxes boxes;
    sqlsrvfrm *login = startProgram();
    login->Text1->edit()->setText(QStringLiteral("  ") + server_->server() + QStringLiteral(" "));
    login->Text2->edit()->setText(server_->password());
    QTest::keyClick(login->Text2->edit(), Qt::Key_Escape);
    QVERIFY(login->isVisible());
    login->Command1->widget()->setFocus();
    QTest::keyClick(login->Command1->widget(), Qt::Key_Return);
    QVERIFY(!platform::Runtime::ended());
    QCOMPARE(Module1::ServerName, QStringLiteral("  ") + server_->server() + QStringLiteral(" "));
    frmcheck *main = visibleMain();
    QVERIFY(main);
    QCOMPARE(main->DataList->Count(), 3);
    QVERIFY(login->isUnloaded());
    QVERIFY(boxes.shown.empty());
  }

  // Return on the focused Command2 acts as its click: on the first opening the program ends and no
  // main window appears.
  void enterOnCancelCancels() {
    sqlsrvfrm *login = startProgram();
    login->Command2->widget()->setFocus();
    QTest::keyClick(login->Command2->widget(), Qt::Key_Return);
    QVERIFY(platform::Runtime::ended());
    QVERIFY(!visibleMain());
  }

  // "   " is stored as an empty ServerName, the password as typed. The single Critical box must
  // not contain the password text. A new login window then shows "." for the empty server and an
  // empty password box, not "secret".
  void aBlankServerIsStoredEmptyAndShownAsDotAgain() {
    MessageBoxes boxes;
    sqlsrvfrm *login = startProgram();
    login->Text1->edit()->setText(QStringLiteral("   "));
    login->Text2->edit()->setText(QStringLiteral("secret"));
    Module1::MainOpened = 1;  // as after an earlier main window
    // the connection to an empty server name cannot open: the report ends the program
    login->Command1->click();
    QCOMPARE(Module1::ServerName, QString());
    QCOMPARE(Module1::ServerPwd, QStringLiteral("secret"));
    QVERIFY(platform::Runtime::ended());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
    QVERIFY(!boxes.shown[0].text.contains(QStringLiteral("secret")));
    resetRuntime();
    auto *again = new sqlsrvfrm();
    platform::Runtime::dispatch([again] { again->Show(); });
    QCOMPARE(again->Text1->Text(), QStringLiteral("."));
    QCOMPARE(again->Text2->Text(), QString());
  }

  void cancelOnTheFirstOpeningEnds() {
    sqlsrvfrm *login = startProgram();
    login->Command2->click();
    QVERIFY(platform::Runtime::ended());
  }

  // Ending after the close box may come only once events are processed, hence the polling
  // QTRY_VERIFY.
  void closeBoxOnTheFirstOpeningEnds() {
    sqlsrvfrm *login = startProgram();
    login->close();
    QTRY_VERIFY(platform::Runtime::ended());
  }

  // Runs once with Command2 and once with the close box. After Command3 on a main window, the
  // login shows the current server; text typed there is dropped. A new visible main window with
  // the same rows opens on the same server, the earlier one stays loaded, and resetRuntime clears
  // both before the next round.
  void cancelAndCloseAfterASwitchOpenANewMainWindow() {
    MessageBoxes boxes;
    for (bool useCloseBox : {false, true}) {
      frmcheck *first = openMainWindow(*server_);
      first->Command3->click();
      sqlsrvfrm *login = visibleLogin();
      QVERIFY(login);
      QCOMPARE(login->Text1->Text(), server_->server());
      login->Text1->edit()->setText(QStringLiteral("typed but discarded"));
      if (useCloseBox) login->close();
      else login->Command2->click();
      QVERIFY(!platform::Runtime::ended());
      QCOMPARE(Module1::ServerName, server_->server());
      frmcheck *second = visibleMain();
      QVERIFY(second && second != first);
      QCOMPARE(listRows(second), listRows(first));
      QVERIFY(!first->isUnloaded());
      resetRuntime();
    }
  }
};

QTEST_MAIN(TestLogin)
#include "test_sqlsrvfrm.moc"
