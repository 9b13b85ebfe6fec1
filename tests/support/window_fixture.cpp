#include "support/window_fixture.h"

#include "support/windows.h"

namespace {
QStringList withTrace(QStringList args, WindowFixture::Trace trace, const QString &file) {
  // Untraced leaves the arguments unchanged.
  if (trace == WindowFixture::Traced) args += StandinProcess::traceArgs(file);
  return args;
}
}  // namespace

WindowFixture::WindowFixture(const QStringList &fixtures, const QStringList &extraArgs, Trace trace)
    : server(fixtures, withTrace(extraArgs, trace, traceFile())) {}

MainWindow *WindowFixture::open() {
  return openMainWindow(server);
}

MainWindow *WindowFixture::openAndChoose(const QString &database) {
  MainWindow *w = open();
  return doubleClickRow(w, database) ? w : nullptr;
}

QStringList WindowFixture::sent() const {
  return readTrace(traceFile());
}
