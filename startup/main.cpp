#include <QApplication>
#include <cstdio>

#include "platform/adodb/driverdebug.h"
#include "platform/runtime.h"
#include "startup/identity.h"
#include "startup/sharedstate.h"
#include "startup/translations.h"

int main(int argc, char *argv[]) {
  // Before the driver is loaded: it reads them once.
  const QStringList dropped = adodb::dropDriverDumpVariables();
  if (!dropped.isEmpty()) std::fputs(("icreverse：" + adodb::droppedDumpVariablesText(dropped)).toLocal8Bit(), stderr);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  shared::setProgramIdentity();
  shared::installToolkitTranslation();
  platform::Runtime::dispatch(shared::startProgram);
  if (platform::Runtime::ended()) return 0;
  return app.exec();
}
