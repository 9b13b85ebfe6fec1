#include <QApplication>

#include "platform/runtime.h"
#include "startup/module1.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::Runtime::dispatch(Module1::Main);
  if (platform::Runtime::ended()) return 0;
  return app.exec();
}
