#include "startup/module1.h"

#include "login/sqlsrvfrm.h"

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

QString Trim(const QString &text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b] == QLatin1Char(' ')) b++;
  while (e > b && text[e - 1] == QLatin1Char(' ')) e--;
  return text.mid(b, e - b);
}

bool IsBlank(const QString &text) { return Trim(text).isEmpty(); }

static QString protect(const QString &value) {
  if (value.contains(QLatin1Char(';')) || value.startsWith(QLatin1Char('{')))
    return QLatin1Char('{') + value + QLatin1Char('}');
  return value;
}

QString ComposeConnString(const QString &serverName, const QString &serverPwd) {
  return QStringLiteral("driver={sql server};server=") + protect(Trim(serverName)) + QStringLiteral(";uid=sa;pwd=") +
         protect(Trim(serverPwd)) + QStringLiteral(";database=");
}

}  // namespace Module1
