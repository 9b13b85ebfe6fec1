// From "确定" to a filled list for servers with 1,000 and 32,767 databases,
// side by side with the same two queries fetched through the database layer
// alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <cstdio>

#include "accountset/sql.h"
#include "login/loginwindow.h"
#include "mainwindow/mainwindow.h"
#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/standin_process.h"

namespace {

// Times the database layer alone, from opening a client-side cursor connection with no time limit
// through reading every row of the listing query, so the connection, the discovery batch and the
// fetch all count; `rows` receives the number of rows read.
double bareFetch(const StandinProcess &server, int &rows) {
  QElapsedTimer t;
  t.start();
  adodb::Connection c;
  c.ConnectionString = server.connectionString();
  c.CursorLocation = adodb::adUseClient;
  c.ConnectionTimeout = 0;
  c.Open();
  // the very texts the window sends
  c.Execute(accountset::sql::discoveryBatch());
  auto rs = c.Execute(accountset::sql::listingQuery());
  rows = 0;
  QString sink;
  while (!rs->Eof()) {
    // Both columns are turned into text on each row, so the conversion is part of the timing.
    sink = adodb::FieldText(*rs, 0) + adodb::FieldText(*rs, 1);
    rows++;
    rs->MoveNext();
  }
  return t.nsecsElapsed() / 1e6;
}

// Starts the program, finds the loaded form named "sqlsrvfrm", fills in the server and password,
// and times the OK click from call to return; the row count is then read from the "frmcheck"
// form's database list.
double throughTheWindow(const StandinProcess &server, int &rows) {
  platform::Runtime::dispatch(shared::startProgram);
  LoginWindow *login = nullptr;
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("sqlsrvfrm")) login = static_cast<LoginWindow *>(f);
  login->serverNameEdit()->setText(server.server());
  login->passwordEdit()->setText(server.password());
  QElapsedTimer t;
  t.start();
  login->okButton()->click();
  double ms = t.nsecsElapsed() / 1e6;
  rows = 0;
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("frmcheck")) {
      rows = static_cast<MainWindow *>(f)->databaseList()->Count();
      f->hide();
    }
  return ms;
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::Runtime::onEnd = [] {};
  // Every message box is accepted at once and the end hook does nothing, so the offscreen run
  // never waits for input.
  platform::Runtime::onMessageBox = [](QMessageBox &b) { b.accept(); };
  std::printf("from 确定 to a filled list (window) against the same two queries (database layer)\n");
  for (int total : {1000, 32767}) {
    QTemporaryDir dir;
    QString init = dir.filePath(QStringLiteral("dbs.sql"));
    QFile f(init);
    f.open(QIODevice::WriteOnly);
    QByteArray script = "CREATE TABLE t_kdaccount_gl (cacc_name nvarchar(80), cdbname nvarchar(80))\nGO\n";
    // Databases start at AIS00005, and only every fifth is registered: for 1,000 that is 996
    // databases and 200 registered rows.
    for (int i = 5; i <= total; i++) {
      script += "CREATE DATABASE AIS" + QByteArray::number(i).rightJustified(5, '0') + "\n";
      if (i % 5 == 0)
        script += "INSERT INTO t_kdaccount_gl VALUES (N'帐套" + QByteArray::number(i) + "', 'AIS" +
                  QByteArray::number(i).rightJustified(5, '0') + "')\n";
    }
    f.write(script);
    f.close();
    StandinProcess server({}, {QStringLiteral("--init"), init});
    if (!server.started()) {
      std::fprintf(stderr, "%s\n", qPrintable(server.error()));
      return 1;
    }
    int bareRows = 0, windowRows = 0;
    // The first fetch's time is discarded.
    bareFetch(server, bareRows);  // warm up
    double bare = bareFetch(server, bareRows);
    double window = throughTheWindow(server, windowRows);
    // A differing count means the two paths did not list the same thing, so the timings would not
    // be comparable.
    if (bareRows != windowRows) {
      std::fprintf(stderr, "row counts differ: %d and %d\n", bareRows, windowRows);
      return 1;
    }
    std::printf("  %5d databases: window %8.1f ms, database layer %8.1f ms, ratio %5.2f (goal <= 1.50 at 32,767)\n",
                total, window, bare, window / bare);
    // Resets the runtime before the next size starts the program again.
    platform::Runtime::resetForTests();
  }
  return 0;
}
