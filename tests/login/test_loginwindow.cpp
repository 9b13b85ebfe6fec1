// Start-up, the shared state, connection strings and the login window.
#include <QApplication>
#include <QCursor>
#include <QTest>

#include "login/loginwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/connstring/connectionstring.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"
#include "support/windows.h"

namespace {

// Returns the first loaded form named "sqlsrvfrm" that is not unloaded, cast to LoginWindow
// without a check, or nullptr when there is none; tests use it to tell whether the login window is
// still the one up.
LoginWindow *loadedLogin() {
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("sqlsrvfrm") && !f->isUnloaded()) return static_cast<LoginWindow *>(f);
  return nullptr;
}

// Starts the program afresh and returns its login window, or nullptr when start-up loaded none; it
// waits until the window is exposed so that focus and key tests act on a shown window, and ignores
// whether that wait timed out.
LoginWindow *startProgram() {
  resetRuntime();
  platform::Runtime::dispatch(shared::startProgram);
  LoginWindow *login = loadedLogin();
  if (login) (void)QTest::qWaitForWindowExposed(login);
  return login;
}

}  // namespace

class TestLoginWindow : public QObject {
  Q_OBJECT
  std::unique_ptr<StandinProcess> server_;

 private slots:
  void initTestCase() {
    server_ = std::make_unique<StandinProcess>(QStringList{QStringLiteral("discovery.sql")});
    QVERIFY2(server_->started(), qPrintable(server_->error()));
  }
  void cleanup() { resetRuntime(); }
  void cleanupTestCase() { server_.reset(); }

  // The rows pin compose's rules: spaces (not tabs) around the server and password are trimmed,
  // and a value that contains ';' or starts with '{' is wrapped in braces. For example "a;b" gives
  // pwd={a;b} and "{x" gives pwd={{x}, while "a}c=d" stays as typed. A password of three spaces
  // trims to an empty pwd=.
  void connectionStrings_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start values") << "."
                                  << ""
                                  << "driver={sql server};server=.;uid=sa;pwd=;database=";
    QTest::newRow("spaces trimmed in the string") << "  srv\\inst  "
                                                  << "  pw  "
                                                  << "driver={sql server};server=srv\\inst;uid=sa;pwd=pw;database=";
    QTest::newRow("blank server") << ""
                                  << "   "
                                  << "driver={sql server};server=;uid=sa;pwd=;database=";
    QTest::newRow("tabs are no spaces") << "\tsrv"
                                        << "p\t"
                                        << "driver={sql server};server=\tsrv;uid=sa;pwd=p\t;database=";
    QTest::newRow("semicolon goes in braces") << "h"
                                              << "a;b"
                                              << "driver={sql server};server=h;uid=sa;pwd={a;b};database=";
    QTest::newRow("leading brace goes in braces") << "h"
                                                  << "{x"
                                                  << "driver={sql server};server=h;uid=sa;pwd={{x};database=";
    QTest::newRow("other values stay as typed") << "h,1433"
                                                << "a}c=d"
                                                << "driver={sql server};server=h,1433;uid=sa;pwd=a}c=d;database=";
  }
  void connectionStrings() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, expected);
    QCOMPARE(connstring::compose(server, password), expected);
  }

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

  // From 确定 until the main window shows, discovery may wait on the server:
  // the wait cursor shows meanwhile, a message box still shows the ordinary
  // pointer, and nothing of either is left once the window is up.
  void theWaitCursorShowsUntilTheMainWindowIsUp() {
    StandinProcess server({QStringLiteral("discovery.sql")},
                          {QStringLiteral("--fault"), QStringLiteral("stall-after=create table #datacheck@1")});
    QVERIFY2(server.started(), qPrintable(server.error()));
    MessageBoxes boxes;
    QList<int> underTheBox, overTheBox;
    // Runs while the box is open. It records the shape on top of the override stack (-1 when there
    // is none), pops it to read the cursor beneath, then pushes an arrow back so the stack depth
    // stays as the program left it for its own restore.
    boxes.whileOpen = [&](const ShownBox &) {
      overTheBox << (QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1);
      // the cursor the box covers: the one the program works under
      QApplication::restoreOverrideCursor();
      underTheBox << (QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : -1);
      QApplication::setOverrideCursor(Qt::ArrowCursor);
    };
    // The timeout is static, so it is put back right after the click so that later tests run with
    // the default.
    const int saved = MainWindow::defaultCommandTimeoutSeconds;
    MainWindow::defaultCommandTimeoutSeconds = 2;
    LoginWindow *login = startProgram();
    QVERIFY(login);
    login->serverNameEdit()->edit()->setText(server.server());
    login->passwordEdit()->edit()->setText(server.password());
    login->okButton()->click();
    MainWindow::defaultCommandTimeoutSeconds = saved;
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("无法链接数据库，请切换数据库服务器！")});
    // Exactly one box was open: an arrow over it and the wait cursor under it. Once the box is
    // closed, no override cursor may remain.
    QCOMPARE(overTheBox, QList<int>{Qt::ArrowCursor});
    QCOMPARE(underTheBox, QList<int>{Qt::WaitCursor});
    QVERIFY(!QApplication::overrideCursor());
  }

  // The driver cannot carry "};" inside a server name or password: confirming
  // refuses it with a message, keeps the window open and stores nothing.
  void valuesTheDriverCannotCarryAreRefused_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("password");
    QTest::newRow("password with };") << "."
                                      << "a};b";
    QTest::newRow("password ending in };") << "."
                                           << "pw};";
    QTest::newRow("server with };") << "h};x"
                                    << "";
  }
  // The check happens before anything is stored: shared::serverName and serverPassword keep their
  // start values, the same login window stays loaded, and the runtime does not end. The window is
  // then unloaded by hand.
  void valuesTheDriverCannotCarryAreRefused() {
    QFETCH(QString, server);
    QFETCH(QString, password);
    MessageBoxes boxes;
    LoginWindow *login = startProgram();
    QVERIFY(login);
    login->serverNameEdit()->edit()->setText(server);
    login->passwordEdit()->edit()->setText(password);
    login->okButton()->click();
    QCOMPARE(boxes.texts(), QStringList({QStringLiteral("服务器名称和密码中不能含有“};”，请修改！")}));
    QCOMPARE(boxes.shown[0].title, QStringLiteral("quenmarly"));
    QCOMPARE(loadedLogin(), login);
    QVERIFY(!visibleMain());
    QCOMPARE(shared::serverName, QStringLiteral("."));
    QCOMPARE(shared::serverPassword, QString());
    QCOMPARE(login->passwordEdit()->Text(), password);  // nothing cut or altered
    QVERIFY(!platform::Runtime::ended());
    login->Unload();
  }

  // The window as designed: each control's kind, container, place in twips,
  // tab index, text and font.
  void controlsAsDesigned() {
    // Constructed but never loaded, so every value read here is a design value, with places in
    // twips.
    LoginWindow w;  // not loaded: design values
    QCOMPARE(w.Caption(), QStringLiteral("登陆服务器"));
    struct Expect {
      const char *name, *kind, *container;
      int left, top, width, height, tab;
      const char *font;  // empty: the toolkit's own
    };
    const Expect expected[] = {
        {"Command1", "CommandButton", "", 2280, 1440, 975, 375, 0, ""},
        {"Command2", "CommandButton", "", 3480, 1440, 975, 375, 1, ""},
        {"Frame1", "Frame", "", 120, 120, 4335, 1215, 2, ""},
        // sized to its caption
        {"Label1", "Label", "Frame1", 120, 360, -1, -1, 3, "Arial Black"},
        {"Text1", "TextBox", "Frame1", 1200, 360, 3015, 285, 4, "宋体"},
        {"Label2", "Label", "Frame1", 120, 720, 1095, 255, 5, "Arial"},
        {"Text2", "TextBox", "Frame1", 1200, 720, 3015, 285, 6, "宋体"},
    };
    for (const Expect &e : expected) {
      platform::Control *c = w.control(QLatin1String(e.name));
      QVERIFY2(c, e.name);
      QCOMPARE(c->KindName(), QLatin1String(e.kind));
      QCOMPARE(c->Container() ? c->Container()->Name() : QString(), QLatin1String(e.container));
      // A negative width in the table marks a label sized to its caption. Its width and height are
      // then compared as -1 on both sides instead of read from the control.
      const bool sized = e.width < 0;
      QCOMPARE(QList<int>({c->Left(), c->Top(), sized ? -1 : c->Width(), sized ? -1 : c->Height(), c->TabIndex()}),
               QList<int>({e.left, e.top, e.width, e.height, e.tab}));
      // The font family is compared only when the table names one; an empty entry leaves the
      // toolkit's font unchecked.
      if (*e.font) QCOMPARE(c->widget()->font().families().first(), QString::fromUtf8(e.font));
    }
    QCOMPARE(w.serverFrame()->DefaultValue().toString(), QStringLiteral("选择数据库服务器（默认本机）"));
    QCOMPARE(w.serverNameLabel()->Caption(), QStringLiteral("服务器名称："));
    QCOMPARE(w.passwordLabel()->Caption(), QStringLiteral("服务器密码："));
    QCOMPARE(w.okButton()->Caption(), QStringLiteral("确定"));
    QCOMPARE(w.cancelButton()->Caption(), QStringLiteral("取消"));
    QVERIFY(w.passwordEdit()->edit()->echoMode() == QLineEdit::Password);
  }

  // On first opening the shared state holds its start values ("." as the server, an empty
  // password, no main window yet), the client area is 4620 by 1875 twips, and focus starts on the
  // OK button.
  void firstOpening() {
    LoginWindow *login = startProgram();
    QVERIFY(login);
    QCOMPARE(shared::serverName, QStringLiteral("."));
    QCOMPARE(shared::serverPassword, QString());
    QCOMPARE(shared::mainWindowOpened, qint16(0));
    QCOMPARE(login->Caption(), QStringLiteral("登陆服务器"));
    QCOMPARE(login->serverNameEdit()->Text(), QStringLiteral("."));
    QCOMPARE(login->passwordEdit()->Text(), QString());
    QCOMPARE(login->ScaleWidth(), 4620);
    QCOMPARE(login->ScaleHeight(), 1875);
    QCOMPARE(login->passwordEdit()->edit()->echoMode(), QLineEdit::Password);
    QCOMPARE(QApplication::focusWidget(), login->okButton()->widget());
    QCOMPARE(login->serverNameLabel()->Caption(), QStringLiteral("服务器名称："));
    QCOMPARE(login->passwordLabel()->Caption(), QStringLiteral("服务器密码："));
    QCOMPARE(login->cancelButton()->Caption(), QStringLiteral("取消"));
  }

  // Tab runs OK, Cancel, server edit, password edit, then back to OK. Entering an edit selects its
  // whole text, which is why the lengths are 10 for "server one" and 4 for "pw12".
  void tabOrderSelectsWholeTexts() {
    LoginWindow *login = startProgram();
    login->serverNameEdit()->edit()->setText(QStringLiteral("server one"));
    login->passwordEdit()->edit()->setText(QStringLiteral("pw12"));
    login->okButton()->widget()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->cancelButton()->widget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->serverNameEdit()->widget());
    QCOMPARE(login->serverNameEdit()->SelStart(), 0);
    QCOMPARE(login->serverNameEdit()->SelLength(), 10);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->passwordEdit()->widget());
    QCOMPARE(login->passwordEdit()->SelLength(), 4);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), login->okButton()->widget());
  }

  void escapeDoesNothingAndEnterConfirms() {
    MessageBoxes boxes;
    LoginWindow *login = startProgram();
    login->serverNameEdit()->edit()->setText(QStringLiteral("  ") + server_->server() + QStringLiteral(" "));
    login->passwordEdit()->edit()->setText(server_->password());
    QTest::keyClick(login->passwordEdit()->edit(), Qt::Key_Escape);
    QVERIFY(login->isVisible());
    login->okButton()->widget()->setFocus();
    QTest::keyClick(login->okButton()->widget(), Qt::Key_Return);
    QVERIFY(!platform::Runtime::ended());
    QCOMPARE(shared::serverName, QStringLiteral("  ") + server_->server() + QStringLiteral(" "));
    MainWindow *main = visibleMain();
    QVERIFY(main);
    QCOMPARE(main->databaseList()->Count(), 3);
    QVERIFY(login->isUnloaded());
    QVERIFY(boxes.shown.empty());
  }

  // Return on a focused Cancel acts as a click on it. On the first opening that ends the runtime
  // without a main window.
  void enterOnCancelCancels() {
    LoginWindow *login = startProgram();
    login->cancelButton()->widget()->setFocus();
    QTest::keyClick(login->cancelButton()->widget(), Qt::Key_Return);
    QVERIFY(platform::Runtime::ended());
    QVERIFY(!visibleMain());
  }

  // A server name of blanks is stored as an empty string, but the password is kept. The report
  // that ends the program must not contain the password. A new login window shown afterwards
  // offers "." and an empty password again, not the stored values.
  void aBlankServerIsStoredEmptyAndShownAsDotAgain() {
    MessageBoxes boxes;
    LoginWindow *login = startProgram();
    login->serverNameEdit()->edit()->setText(QStringLiteral("   "));
    login->passwordEdit()->edit()->setText(QStringLiteral("secret"));
    // Set by hand so that the failed connection is handled as it would be after an earlier main
    // window; this test expects that handling to end the program with one critical report.
    shared::mainWindowOpened = 1;  // as after an earlier main window
    // the connection to an empty server name cannot open: the report ends the program
    login->okButton()->click();
    QCOMPARE(shared::serverName, QString());
    QCOMPARE(shared::serverPassword, QStringLiteral("secret"));
    QVERIFY(platform::Runtime::ended());
    QCOMPARE(boxes.shown.size(), size_t(1));
    QCOMPARE(boxes.shown[0].icon, QMessageBox::Critical);
    QVERIFY(!boxes.shown[0].text.contains(QStringLiteral("secret")));
    resetRuntime();
    auto *again = new LoginWindow();
    platform::Runtime::dispatch([again] { again->Show(); });
    QCOMPARE(again->serverNameEdit()->Text(), QStringLiteral("."));
    QCOMPARE(again->passwordEdit()->Text(), QString());
  }

  // On the first opening, Cancel ends the runtime at once, inside the click.
  void cancelOnTheFirstOpeningEnds() {
    LoginWindow *login = startProgram();
    login->cancelButton()->click();
    QVERIFY(platform::Runtime::ended());
  }

  // The close box is checked with QTRY_VERIFY, which polls the event loop until the runtime has
  // ended, whereas the Cancel case checks right after the click.
  void closeBoxOnTheFirstOpeningEnds() {
    LoginWindow *login = startProgram();
    login->close();
    QTRY_VERIFY(platform::Runtime::ended());
  }

  // After switching from an open main window, both Cancel and the close box keep the running
  // program and the earlier server name, discard the typed text, and open a second main window
  // with the same list while the first stays loaded. resetRuntime at the end of each pass lets the
  // close-box pass start from a fresh runtime.
  void cancelAndCloseAfterASwitchOpenANewMainWindow() {
    MessageBoxes boxes;
    for (bool useCloseBox : {false, true}) {
      MainWindow *first = openMainWindow(*server_);
      first->switchServerButton()->click();
      LoginWindow *login = loadedLogin();
      QVERIFY(login);
      QCOMPARE(login->serverNameEdit()->Text(), server_->server());
      login->serverNameEdit()->edit()->setText(QStringLiteral("typed but discarded"));
      if (useCloseBox)
        login->close();
      else
        login->cancelButton()->click();
      QVERIFY(!platform::Runtime::ended());
      QCOMPARE(shared::serverName, server_->server());
      MainWindow *second = visibleMain();
      QVERIFY(second && second != first);
      QCOMPARE(listRows(second), listRows(first));
      QVERIFY(!first->isUnloaded());
      resetRuntime();
    }
  }
};

// QTEST_MAIN builds the QApplication and runs the private slots in the order they are declared.
QTEST_MAIN(TestLoginWindow)
#include "test_loginwindow.moc"
