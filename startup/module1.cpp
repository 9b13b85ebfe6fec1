#include "startup/module1.h"

#include "login/sqlsrvfrm.h"
#include "platform/connectionstring.h"

namespace Module1 {

QString ServerName;
QString ServerPwd;
QString DBName;
qint16 MainOpened = 0;

void Main() {
  MainOpened = 0;
  ServerName = QStringLiteral(".");
  ServerPwd = QString();
  DBName = QStringLiteral("master");
  auto *login = new sqlsrvfrm();
  login->Show();
}

QString Trim(const QString &text) { return connstring::trimSpaces(text); }

bool IsBlank(const QString &text) { return Trim(text).isEmpty(); }

}  // namespace Module1
