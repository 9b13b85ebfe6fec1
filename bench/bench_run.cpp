// Time per pass of a 200-pass run through the window, side by side with the
// same batch executed 200 times on one connection by a plain ODBC client.
// The account set stands at its start period, so every pass runs the whole
// batch and changes nothing.
#include <sql.h>
#include <sqlext.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "accountset/sql.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/periodcount.h"
#include "platform/connectionstring.h"
#include "platform/driverinfo.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/standin_process.h"

// `transactions`: each batch in a transaction of its own, committed as the
// window's run commits it.
static double plainClient(const QString &connectionString, int passes, bool transactions) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  QString cs = connstring::forDriver(connectionString, platform::driverIsMicrosoft());
  SQLDriverConnectW(dbc, nullptr, (SQLWCHAR *)cs.utf16(), (SQLSMALLINT)cs.size(), nullptr, 0, nullptr,
                    SQL_DRIVER_NOPROMPT);
  QString batch = accountset::sql::reverseClosingBatch();
  if (transactions) SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < passes; i++) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLRETURN rc = SQLExecDirectW(st, (SQLWCHAR *)batch.utf16(), (SQLINTEGER)batch.size());
    while (rc != SQL_NO_DATA && rc != SQL_ERROR) rc = SQLMoreResults(st);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (transactions) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
  }
  double ms = t.nsecsElapsed() / 1e6;
  if (transactions) SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ms;
}

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int passes = 200;
  StandinProcess server({QStringLiteral("account_sets.sql")});
  if (!server.started()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    return 1;
  }
  platform::Runtime::onEnd = [] {};
  platform::Runtime::onMessageBox = [](QMessageBox &b) { b.accept(); };
  shared::serverName = server.server();
  shared::serverPassword = server.password();
  auto *w = new MainWindow();
  platform::Runtime::dispatch([w] { w->Show(); });
  for (int i = 1; i <= w->databaseList->Count(); i++)
    if (w->databaseList->Item(i).Text() == QLatin1String("ais_start")) w->databaseList->select(i);
  w->onDatabaseDoubleClicked();
  w->periodCountEdit->setText(QString::number(passes));

  // Alternate the two, five rounds each, and compare the medians.
  std::vector<double> plains, transacted, windows;
  const QString cs = server.connectionString(QStringLiteral("ais_start"));
  for (int round = 0; round < 5; round++) {
    plains.push_back(plainClient(cs, passes, false));
    transacted.push_back(plainClient(cs, passes, true));
    QElapsedTimer t;
    t.start();
    platform::Runtime::dispatch([w] { w->onRunClicked(); });
    windows.push_back(t.nsecsElapsed() / 1e6);
    if (w->progressBar->Value() != passes) {
      std::fprintf(stderr, "the run did not complete: %s\n", qPrintable(w->periodAfterLabel->Caption()));
      return 1;
    }
  }
  std::sort(plains.begin(), plains.end());
  std::sort(windows.begin(), windows.end());
  std::sort(transacted.begin(), transacted.end());
  double plain = plains[2], window = windows[2], plainTx = transacted[2];
  std::printf("reverse-closing run, %d passes at the start period (median of 5)\n", passes);
  std::printf("  plain ODBC client : %8.3f ms per pass\n", plain / passes);
  std::printf("  plain, transacted : %8.3f ms per pass (each batch committed on its own)\n", plainTx / passes);
  std::printf("  window's run      : %8.3f ms per pass (each pass in its own transaction)\n", window / passes);
  std::printf("  ratio             : %8.2f against the plain client (goal <= 1.10)\n", window / plain);
  std::printf("  ratio             : %8.2f against the transacted plain client\n", window / plainTx);
  return 0;
}
