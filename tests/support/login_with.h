// A login to master with one certificate accepted, as the programs make it.
#pragma once

#include <QByteArray>
#include <QString>

#include "accountset/connect.h"
#include "platform/error.h"

// Opens a connection to master on `server` with `accepted` (DER) as the
// certificate accepted and runs one query; empty on success, else the
// error's text.
inline QString loginWith(const QString &server, const QString &password, const QByteArray &accepted,
                         int timeoutSeconds) {
  accountset::Credentials c{server, password, timeoutSeconds, true};
  c.acceptedCertificate = accepted;
  try {
    auto conn = accountset::connectTo(c, QStringLiteral("master"));
    conn->Execute(QStringLiteral("select 1"));
    return QString();
  } catch (const platform::Error &e) {
    return e.Description().isEmpty() ? QStringLiteral("(no text)") : e.Description();
  }
}
