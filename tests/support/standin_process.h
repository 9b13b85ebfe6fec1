// Starts standin-sqlserver on a free loopback port for one test and stops it
// afterwards. With ICREVERSE_STANDIN_LAUNCHER=127.0.0.1:PORT in the
// environment, a standin-launcher already running there starts it instead:
// the Windows builds of the tests run under Wine and use the native stand-in.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class StandinProcess {
 public:
  // `fixtures` are file names under tests/fixtures, run with --init.
  explicit StandinProcess(const QStringList &fixtures = {}, const QStringList &extraArgs = {},
                          const QString &password = QStringLiteral("Test#pw1"));
  ~StandinProcess();

  bool started() const { return port_ > 0; }
  QString error() const { return error_; }
  int port() const { return port_; }
  QString server() const { return QStringLiteral("127.0.0.1,%1").arg(port_); }
  QString password() const { return password_; }
  // driver={sql server};server=...;uid=sa;pwd=...;database=<db>
  QString connectionString(const QString &database = QStringLiteral("master")) const;
  QString output() const;
  // Text of the --trace file, when one was asked for with trace().
  static QStringList traceArgs(const QString &file) { return {QStringLiteral("--trace"), file}; }

  // What the tests' own connections to it (DbProbe) accept: the server's
  // certificate (DER; empty: the tests' authority vouches for it) and a
  // login in clear (for a server that cannot encrypt).
  void trustForProbes(const QByteArray &certificate, bool clearLogin = false) {
    probeCertificate_ = certificate;
    probeClearLogin_ = clearLogin;
  }
  QByteArray probeCertificate() const { return probeCertificate_; }
  bool probeClearLogin() const { return probeClearLogin_; }

  static QString fixture(const QString &name);
  static QString binary();

 private:
  bool startThroughLauncher(const QString &launcher, const QStringList &args);
  bool startFromLoadedFixtures(const QStringList &fixtures, const QStringList &extraArgs);
  std::unique_ptr<QTemporaryDir> data_;  // the stand-in's data folder, when the fixtures came loaded
  QProcess process_;
  long long launcherSocket_ = -1;  // the connection that keeps a launched stand-in alive
  int port_ = 0;
  QString password_;
  QString error_;
  QByteArray probeCertificate_;
  bool probeClearLogin_ = false;
  mutable QString output_;
};

// A statement of a trace file: the session (connection) that sent it, and
// its text.
struct TracedStatement {
  int session = 0;
  QString text;
};
// Reads a trace file: every batch or RPC statement, in order.
std::vector<TracedStatement> readTraceStatements(const QString &file);
// The same, their text only.
QStringList readTrace(const QString &file);
