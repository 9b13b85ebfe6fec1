// Reads an account set's state through its own connection, for assertions.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/adodb/dbconnection.h"
#include "support/standin_process.h"

class DbProbe {
 public:
  DbProbe(const StandinProcess &server, const QString &database);
  // Runs a statement that returns no rows (an operator's change by hand).
  void exec(const QString &sql) { conn_.Execute(sql); }
  // Every row of a query, columns joined by '|', NULL as "NULL".
  QStringList rows(const QString &sql);
  // The 'ic' settings: "CurrentPeriod=3,CurrentYear=2012,..."
  QString icSettings();
  // Per year of a balance table: "year:firstPeriod-lastPeriod/rows".
  QString balances(const QString &table);

 private:
  adodb::Connection conn_;
};
