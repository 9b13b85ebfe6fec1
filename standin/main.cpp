// standin-sqlserver: a small SQL Server stand-in for tests and demos. It
// speaks TDS on 127.0.0.1 and runs the T-SQL that icreverse and its test
// fixtures use, on SQLite.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "server/server.h"
#include "server/tls.h"
#include "sql/lexer.h"
#include "storage/catalog.h"

using namespace standin;

namespace {

Server *g_server = nullptr;

void onSignal(int) {
  if (g_server) g_server->stop();
}

const char *kUsage =
    "usage: standin-sqlserver [--port N] [--data DIR] [--init FILE]... [--case-sensitive]\n"
    "                         [--fault disconnect-after=TEXT@N | stall-after=TEXT@N] [--trace FILE]\n"
    "                         [--encrypt off|login|on|required] [--cert FILE --key FILE] [--tls-max 1.0|1.1|1.2]\n"
    "                         [--server-name NAME] [--max-connections N] [--read-timeout SECONDS]\n"
    "                         [--as-version 2000|2005|2008R2|2012|2014|2016|2019|2022]\n"
    "--max-connections: sessions at once (default 256); a client beyond them is refused at its login.\n"
    "--read-timeout: how long a client may take to finish a message it has begun, or to log in (default 30).\n"
    "--encrypt: login (the default) encrypts the login only, on and required the whole session,\n"
    "off answers that the server cannot encrypt. Without --cert a self-signed certificate is made.\n"
    "--as-version: play that SQL Server release: its version in the pre-login, the login's answer, @@VERSION\n"
    "and SERVERPROPERTY, its newest TDS (2000: 7.1, 2005: 7.2, 2008R2: 7.3, later: 7.4), its newest TLS\n"
    "(2005 to 2014: 1.0, unless --tls-max says otherwise; 2016 on: 1.2) and, without --cert, the certificate\n"
    "it makes for itself (2005 to 2014: RSA 1024 signed with SHA-1; 2016 on: RSA 2048, SHA-256; 2000: none,\n"
    "so it cannot encrypt). Without it the stand-in is SQL Server 2022 (16.0.1000) with its own certificate.\n"
    "The sa password is read from the environment variable STANDIN_SA_PASSWORD (empty when unset).\n";

[[noreturn]] void usageError(const std::string &message) {
  std::fprintf(stderr, "standin-sqlserver: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

// Collects the messages of an init script's batches.
class ScriptSink : public ResultSink {
 public:
  std::vector<SqlError> errors;
  void rows(const std::vector<ResultColumn> &, const std::vector<Row> &) override {}
  void done(bool, bool, uint16_t, uint64_t) override {}
  void message(const SqlError &e, bool isError) override {
    if (isError) errors.push_back(e);
  }
  void databaseChanged(const std::string &, const std::string &) override {}
  void transactionChanged(int, uint64_t, uint64_t) override {}
};

// What the command line asks for.
struct Options {
  int port = 1433;
  std::string dataDir, traceFile, fault, serverName = "STANDIN";
  std::vector<std::string> inits;
  bool caseSensitive = false;
  TlsOptions tls;
  bool encryptGiven = false;
  const ServerVersion *version = nullptr;  // --as-version
  ServerLimits limits;
  bool help = false;
};

// A number from `lo` to `hi` for option `name`; a usage error otherwise.
int numberOption(const std::string &name, const std::string &v, long lo, long hi) {
  char *end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || n < lo || n > hi)
    usageError(name + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not '" + v + "'");
  return (int)n;
}

// Reads the command line; a malformed one ends the program with status 2
// and the usage (usageError). --help stops reading there.
Options parseArguments(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--port")
      o.port = numberOption(a, value(), 0, 65535);
    else if (a == "--max-connections")
      o.limits.maxConnections = numberOption(a, value(), 1, 32767);
    else if (a == "--read-timeout")
      o.limits.readTimeoutSeconds = numberOption(a, value(), 1, 3600);
    else if (a == "--data")
      o.dataDir = value();
    else if (a == "--init")
      o.inits.push_back(value());
    else if (a == "--case-sensitive")
      o.caseSensitive = true;
    else if (a == "--fault")
      o.fault = value();
    else if (a == "--trace")
      o.traceFile = value();
    else if (a == "--server-name") {
      o.serverName = value();
      if (o.serverName.empty() || o.serverName.size() > 128) usageError("--server-name takes a name of 1 to 128 bytes");
    } else if (a == "--encrypt") {
      std::string v = value();
      if (!parseEncryptMode(v, o.tls.mode)) usageError("--encrypt takes off, login, on or required, not '" + v + "'");
      o.encryptGiven = true;
    } else if (a == "--as-version") {
      std::string v = value();
      o.version = findServerVersion(v);
      if (!o.version) usageError("--as-version takes " + serverVersionNames() + ", not '" + v + "'");
    } else if (a == "--cert")
      o.tls.certFile = value();
    else if (a == "--key")
      o.tls.keyFile = value();
    else if (a == "--tls-max") {
      o.tls.maxVersion = value();
      if (!isTlsVersion(o.tls.maxVersion))
        usageError("--tls-max takes 1.0, 1.1 or 1.2, not '" + o.tls.maxVersion + "'");
    } else if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    } else
      usageError("unknown argument '" + a + "'");
  }
  return o;
}

// The TLS of the release --as-version plays, where the command line leaves
// it open: its newest version unless --tls-max is given, and the
// certificate it makes for itself unless --cert is given. SQL Server 2000
// makes none: without --cert it cannot encrypt, and an --encrypt setting
// other than off is a usage error.
void applyVersionTls(Options &o) {
  if (!o.version) return;
  if (o.tls.maxVersion.empty()) o.tls.maxVersion = o.version->tlsMax;
  if (!o.tls.certFile.empty()) return;
  if (o.version->fallbackKeyBits > 0) {
    o.tls.fallbackKeyBits = o.version->fallbackKeyBits;
    o.tls.fallbackSha1 = o.version->fallbackSha1;
    return;
  }
  if (o.encryptGiven && o.tls.mode != EncryptMode::Off)
    usageError(std::string("SQL Server ") + o.version->name +
               " makes no certificate of its own: --encrypt other than off needs --cert and --key");
  o.tls.mode = EncryptMode::Off;
}

// Runs the init scripts, each batch by batch, before anyone can connect;
// they neither trip faults nor appear in the trace. An unreadable script is
// a usage error; false after printing the first error of a batch.
bool runInitScripts(ServerContext &ctx, const std::vector<std::string> &inits) {
  for (auto &file : inits) {
    std::ifstream in(file, std::ios::binary);
    if (!in) usageError("cannot read the init script " + file);
    std::stringstream ss;
    ss << in.rdbuf();
    Engine engine(ctx, 1);
    SqlError err;
    engine.open("master", err);
    auto batches = splitBatches(ss.str());
    for (size_t b = 0; b < batches.size(); b++) {
      ScriptSink sink;
      engine.runBatch(batches[b], sink);
      if (!sink.errors.empty()) {
        auto &e = sink.errors.front();
        std::fprintf(stderr, "standin-sqlserver: %s: batch %zu, line %d: Msg %d: %s\n", file.c_str(), b + 1, e.line,
                     e.number, e.message.c_str());
        return false;
      }
    }
  }
  return true;
}

// Listens on the port and serves until SIGINT or SIGTERM; the exit status.
// When sessions are still busy at the stop, the scratch databases are
// removed and the process ends at once (a session still inside the
// database holds what main would free).
int serve(ServerContext &ctx, TlsContext &tls, Catalog &catalog, int port, const ServerLimits &limits) {
  const char *pw = std::getenv("STANDIN_SA_PASSWORD");
  Server server(ctx, pw ? pw : "", tls, limits);
  std::string error;
  if (!server.listen(port, error)) {
    std::fprintf(stderr, "standin-sqlserver: %s\n", error.c_str());
    return 2;
  }
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  bool allEnded = server.run();
  g_server = nullptr;
  if (!allEnded) {
    std::fprintf(stderr, "standin-sqlserver: stopped with sessions still busy\n");
    std::fflush(stderr);
    catalog.removeScratch();
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o = parseArguments(argc, argv);
  if (o.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  FaultInjector faults;
  if (!o.fault.empty() && !faults.configure(o.fault))
    usageError("--fault takes disconnect-after=TEXT@N or stall-after=TEXT@N with N a positive number, not '" + o.fault +
               "'");
  if (o.tls.certFile.empty() != o.tls.keyFile.empty()) usageError("--cert and --key go together");
  applyVersionTls(o);
  TlsContext tls;
  std::string tlsError;
  if (!tls.init(o.tls, tlsError)) usageError(tlsError);
  Tracer tracer;
  if (!o.traceFile.empty() && !tracer.open(o.traceFile)) usageError("cannot open the trace file " + o.traceFile);

  Catalog catalog(o.dataDir, o.caseSensitive);
  std::string error;
  if (!catalog.open(error)) usageError(error);

  ServerContext ctx;
  ctx.catalog = &catalog;
  ctx.fault = nullptr;
  ctx.tracer = nullptr;
  ctx.serverName = o.serverName;
  if (o.version) ctx.version = o.version;
  if (!runInitScripts(ctx, o.inits)) return 2;

  ctx.fault = faults.active() ? &faults : nullptr;
  ctx.tracer = tracer.active() ? &tracer : nullptr;
  return serve(ctx, tls, catalog, o.port, o.limits);
}
