#include <QApplication>

#include "platform/runtime.h"
#include "startup/identity.h"
#include "startup/sharedstate.h"
#include "startup/translations.h"

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  shared::setProgramIdentity();
  shared::installToolkitTranslation();
  platform::Runtime::dispatch(shared::startProgram);
  if (platform::Runtime::ended()) return 0;
  return app.exec();
}
