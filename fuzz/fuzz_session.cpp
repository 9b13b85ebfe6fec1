// A whole client connection on any bytes: the pre-login, the TLS handshake
// carried in it (with the server's own certificate), the login and what
// follows, through the session that serves real clients. Whatever arrives,
// the session ends cleanly when the bytes run out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "server/session.h"
#include "server/tls.h"
#include "storage/catalog.h"

namespace {

struct Fixture {
  standin::Catalog catalog{"", false};
  standin::ServerContext ctx;
  standin::TlsContext tls;
  std::string password = "fuzz";
  Fixture() {
    std::string error;
    standin::TlsOptions options;  // login-only encryption, as by default
    if (!catalog.open(error) || !tls.init(options, error)) {
      std::fprintf(stderr, "fuzz_session: %s\n", error.c_str());
      std::abort();
    }
    ctx.catalog = &catalog;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Fixture f;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // the client's bytes, then its end of the stream; the replies stay unread
  // in the socket buffer (inputs are far smaller than it)
  size_t at = 0;
  while (at < size) {
    ssize_t k = ::send(fds[1], data + at, size - at, MSG_NOSIGNAL);
    if (k <= 0) break;
    at += (size_t)k;
  }
  ::shutdown(fds[1], SHUT_WR);
  {
    standin::Session session(f.ctx, f.password, f.tls, fds[0], 51, standin::SessionLimits{}, [](standin::Engine *) {});
    session.run();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
