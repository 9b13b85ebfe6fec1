#include "startup/sharedstate.h"

#include "login/loginwindow.h"

namespace shared {

QString serverName;
QString serverPassword;
qint16 mainWindowOpened = 0;

void startProgram() {
  mainWindowOpened = 0;
  serverName = QStringLiteral(".");
  serverPassword = QString();
  auto *login = new LoginWindow();
  login->Show();
}

}  // namespace shared
