#include "support/db_probe.h"

DbProbe::DbProbe(const StandinProcess &server, const QString &database) {
  conn_.ConnectionString = server.connectionString(database);
  conn_.AcceptedCertificate = server.probeCertificate();
  conn_.AllowClearLogin = server.probeClearLogin();
  conn_.Open();
}

QStringList DbProbe::rows(const QString &sql) {
  auto rs = conn_.Execute(sql);
  QStringList out;
  while (!rs->Eof()) {
    QStringList cells;
    for (short i = 0; i < rs->FieldCount(); i++) {
      QVariant v = rs->Fields(i).Value();
      cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
    }
    out << cells.join(QLatin1Char('|'));
    rs->MoveNext();
  }
  return out;
}

QString DbProbe::icSettings() {
  QStringList parts;
  for (const QString &r :
       rows(QStringLiteral("SELECT Fkey, FValue FROM t_systemprofile WHERE FCategory = 'ic' ORDER BY Fkey")))
    parts << QString(r).replace(QLatin1Char('|'), QLatin1Char('='));
  return parts.join(QLatin1Char(','));
}

QString DbProbe::balances(const QString &table) {
  QStringList parts;
  for (const QString &r :
       rows(QStringLiteral("SELECT FYear, MIN(FPeriod), MAX(FPeriod), COUNT(*) FROM %1 GROUP BY FYear ORDER BY FYear")
                .arg(table))) {
    QStringList c = r.split(QLatin1Char('|'));
    parts << QStringLiteral("%1:%2-%3/%4").arg(c[0], c[1], c[2], c[3]);
  }
  return parts.join(QLatin1Char(' '));
}
