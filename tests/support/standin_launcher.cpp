// Starts stand-ins on behalf of test programs that cannot start one
// themselves: the Windows builds of the tests, which run under Wine while the
// stand-in runs natively. It listens on a loopback port and prints
// "launcher on 127.0.0.1:PORT". Each client sends one line, the stand-in's
// sa password and its arguments separated by tabs; the launcher starts
// standin-sqlserver with them and sends back the stand-in's first output line
// ("listening on ..."), or "error: ..." when it did not start. The stand-in
// lives until the client closes the connection.
//
// An argument that is a Windows path under the Wine prefix's drive C
// ("C:/users/...", a --trace file in the test's temporary folder) is handed
// to the stand-in as the same file's Unix path.
//
// Usage: standin-launcher STANDIN_BIN [WINEPREFIX]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string standinBin;
std::string driveC;  // the Unix folder behind drive C:, empty when unknown

std::string unixPath(const std::string &arg) {
  if (driveC.empty() || arg.size() < 3 || (arg[0] != 'C' && arg[0] != 'c') || arg[1] != ':' ||
      (arg[2] != '/' && arg[2] != '\\'))
    return arg;
  std::string rest = arg.substr(2);
  for (char &c : rest)
    if (c == '\\') c = '/';
  return driveC + rest;
}

bool readLine(int fd, std::string &line) {
  char c;
  while (line.size() < 65536) {
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

void sendAll(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;
    off += (size_t)n;
  }
}

// Serves one client in a process of its own.
void serve(int client) {
  std::string request;
  if (!readLine(client, request)) _exit(1);
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = request.find('\t', start);
    fields.push_back(request.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  int out[2];
  if (pipe(out) != 0) _exit(1);
  pid_t child = fork();
  if (child == 0) {
    close(client);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("STANDIN_SA_PASSWORD", fields[0].c_str(), 1);
    std::vector<std::string> args{standinBin};
    for (size_t i = 1; i < fields.size(); i++) args.push_back(unixPath(fields[i]));
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(standinBin.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string first;
  if (child > 0 && readLine(out[0], first))
    sendAll(client, first + "\n");
  else
    sendAll(client, "error: the stand-in did not start\n");
  // Keep the pipe drained so that the stand-in never blocks on its output.
  pid_t drain = fork();
  if (drain == 0) {
    close(client);
    char buf[4096];
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  close(out[0]);
  char buf[256];
  while (read(client, buf, sizeof buf) > 0) {
  }
  if (child > 0) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  if (drain > 0) waitpid(drain, nullptr, 0);
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: standin-launcher STANDIN_BIN [WINEPREFIX]\n");
    return 2;
  }
  standinBin = argv[1];
  if (argc > 2) {
    char resolved[PATH_MAX];
    std::string link = std::string(argv[2]) + "/dosdevices/c:";
    if (realpath(link.c_str(), resolved)) driveC = resolved;
  }
  signal(SIGCHLD, SIG_IGN);  // served clients are reaped by the kernel
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (s < 0 || bind(s, (sockaddr *)&addr, sizeof addr) != 0 || listen(s, 16) != 0) {
    perror("standin-launcher");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(s, (sockaddr *)&addr, &len);
  printf("launcher on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  fflush(stdout);
  while (true) {
    int client = accept(s, nullptr, nullptr);
    if (client < 0) continue;
    pid_t p = fork();
    if (p == 0) {
      close(s);
      signal(SIGCHLD, SIG_DFL);
      serve(client);
    }
    close(client);
  }
}
