/*
 * Builds every T-SQL text as a QString, joining lines with CR LF. Names and values enter only
 * through quoteName and quoteText. The settings queries share settingsRow, which copies the
 * reverse-closing batch's own lookup conditions, so a read sees the values the batch will act on.
 */
#include "accountset/sql.h"

namespace accountset::sql {

// #datacheck is a session temporary table, so listingQuery must run on the same connection after
// this batch. Databases absent from the catalogue keep a NULL checkname.
QString discoveryBatch() {
  return QStringLiteral(
      "create table #datacheck (databasename char(255),checkname char(255)) \r\n"
      "insert into #datacheck (databasename) select name as name from master..sysdatabases \r\n"
      "where name not in('master','model','msdb','northwind','pubs','tempdb')\r\n"
      "update t1 set t1.checkname=t2.cacc_name from #datacheck t1 \r\n"
      "inner join master..t_kdaccount_gl t2 on t1.databasename=t2.cdbname \r\n");
}

QString listingQuery() {
  // isnull turns the NULL checkname of an uncatalogued database into an empty string.
  return QStringLiteral("select databasename,isnull(checkname,'') from #datacheck \r\n");
}

QString namesEndingInSpaceQuery() {
  // The catalogue is joined as the discovery batch joins it, so that the
  // server pairs the same names.
  return QStringLiteral(
      "select d.name, g.cacc_name from master..sysdatabases d left join master..t_kdaccount_gl g on d.name = g.cdbname "
      "where right(d.name, 1) = N' ' or right(g.cacc_name, 1) = N' '");
}

QString currentYearQuery() {
  return QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'");
}

QString currentPeriodQuery() {
  return QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ");
}

// @nn is CurrentPeriod and @mm CurrentYear. Every statement carries (@mm<>@sy or @nn<>@sm), so at
// the start period nothing changes. For example, at 2024/1 with start 2023/5, rows with FYear 2024
// and FPeriod >= 1 are deleted and the setting becomes 2023/12; at 2024/5 it becomes 2024/4.
QString reverseClosingBatch() {
  // Each line is sent as written, spaces included, and ended by CR LF. The
  // names' letter case varies (@SY, @Sy, @sy; FValue, Fvalue): the batch
  // relies on a server that matches names without regard to case.
  static const char *const lines[] = {
      " ",
      "--writen by quenmarly",
      "declare @nn int ",
      "declare @mm int ",
      "declare @SY int ",
      "declare @SM int ",
      "set @nn=(select FValue from t_systemprofile",
      "           where Fkey like  'CurrentPeriod' and FCategory like 'ic' ) ",
      "set @mm=(select FValue from t_systemprofile ",
      "        where Fkey like  'CurrentYear' and FCategory like 'ic' ) ",
      "set @Sm=(select FValue from t_systemprofile ",
      "        where Fkey like  'StartPeriod' and FCategory like 'ic' ) ",
      "set @Sy=(select FValue from t_systemprofile ",
      "        where Fkey like  'StartYear' and FCategory like 'ic' ) ",
      "--select @mm,@nn,@sy,@sm ",
      "delete from icbal where Fperiod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "delete from icinvbal where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "Delete from Poinvbal Where FPeriod>=@nn and FYear=@mm and (@mm<>@sy or @nn<>@sm) ",
      "if  @nn=1 ",
      "begin ",
      "update t_systemprofile set FValue=Fvalue-1 where Fkey like  'CurrentYear' and FCategory like 'ic' and (@mm<>@sy "
      "or @nn<>@sm) ",
      "update t_systemprofile set FValue=12 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and (@mm<>@sy or "
      "@nn<>@sm) ",
      "End ",
      "Else ",
      "update t_systemprofile set FValue=FValue-1 where Fkey like  'CurrentPeriod' and FCategory like 'ic'  and "
      "(@mm<>@sy or @nn<>@sm) ",
  };
  QString batch;
  for (const char *line : lines) batch += QLatin1String(line) + QStringLiteral("\r\n");
  return batch;
}

namespace {

// The same order as Settings::raw, so the row's columns line up with it.
const char *const kSettingKeys[4] = {"CurrentYear", "CurrentPeriod", "StartYear", "StartPeriod"};

// One row of the four settings from `table`, each read as the batch reads it.
QString settingsRow(const QString &table, const QString &hint) {
  // Each setting is a scalar subquery, so the server raises an error when more than one row
  // matches a key. The hint goes directly after the table name.
  QStringList parts;
  for (const char *key : kSettingKeys)
    parts << QStringLiteral("(select FValue from %1%2 where Fkey like  '%3' and FCategory like 'ic' )")
                 .arg(table, hint, QLatin1String(key));
  return QStringLiteral("select ") + parts.join(QLatin1Char(','));
}

}  // namespace

QString settingsQuery() {
  return settingsRow(QStringLiteral("t_systemprofile"), QString());
}

QString lockedSettingsQuery() {
  // The leading space keeps the hint apart from the table name it is appended to.
  return settingsRow(QStringLiteral("t_systemprofile"), QStringLiteral(" with (updlock, holdlock)"));
}

QString beginPassQuery() {
  return QStringLiteral("begin transaction\r\n") + lockedSettingsQuery();
}

// The first column is the database name as a literal, so rows from many databases can be told
// apart. The table is "[db]..t_systemprofile", and no lock hint is taken.
QString settingsQueryOf(const QString &database) {
  QString table = quoteName(database) + QStringLiteral("..t_systemprofile");
  QStringList parts;
  for (const char *key : kSettingKeys)
    parts << QStringLiteral("(select FValue from %1 where Fkey like '%2' and FCategory like 'ic')")
                 .arg(table, QLatin1String(key));
  return QStringLiteral("select %1, %2").arg(quoteText(database), parts.join(QStringLiteral(", ")));
}

QString catalogueQuery() {
  return QStringLiteral(
      "select d.name, g.cacc_name from master..sysdatabases d inner join master..t_kdaccount_gl g on d.name = "
      "g.cdbname order by d.name");
}

QString catalogueNameQuery(const QString &database) {
  return QStringLiteral("select cacc_name from master..t_kdaccount_gl where cdbname = %1").arg(quoteText(database));
}

QString databasesQuery() {
  return QStringLiteral(
      "select name from master..sysdatabases where name not in ('master','model','msdb','tempdb') order by name");
}

QString catalogueListQuery() {
  return QStringLiteral("select cdbname, cacc_name from master..t_kdaccount_gl");
}

// Style 121 gives yyyy-mm-dd hh:mi:ss.mmm, exactly 23 characters.
QString serverIdentityQuery() {
  return QStringLiteral(
      "select @@SERVERNAME, convert(varchar(23), crdate, 121) from master..sysdatabases where name = 'master'");
}

// "where 1 = 0" returns no rows but still the full column description.
QString describeTableQuery(const QString &table) {
  return QStringLiteral("select * from %1 where 1 = 0").arg(quoteName(table));
}

QString databaseNameQuery(const QString &name) {
  return QStringLiteral("select name from master..sysdatabases where name = ") + quoteText(name);
}

namespace {
// For {2024,3} and {2025,1} this yields "(FYear = 2024 and FPeriod >= 3) or (FYear = 2025 and
// FPeriod >= 1)".
QString inPeriods(const QList<YearPeriod> &fromPeriods) {
  QStringList where;
  for (const YearPeriod &p : fromPeriods)
    where << QStringLiteral("(FYear = %1 and FPeriod >= %2)").arg(p.year).arg(p.period);
  return where.join(QStringLiteral(" or "));
}
}  // namespace

QString rowCountsQuery(const QString &table, const QList<YearPeriod> &fromPeriods) {
  return QStringLiteral("select FYear, FPeriod, count(*) from %1 where %2 group by FYear, FPeriod")
      .arg(table, inPeriods(fromPeriods));
}

QString rowsInPeriodsQuery(const QString &table, const QList<YearPeriod> &fromPeriods) {
  return QStringLiteral("select * from %1 with (updlock, holdlock) where %2").arg(table, inPeriods(fromPeriods));
}

QString passRowsQuery(const QString &table, const YearPeriod &at) {
  // The batch's own conditions, so that these are exactly the rows it deletes.
  return QStringLiteral("select * from %1 with (updlock, holdlock) where FPeriod >= %2 and FYear = %3")
      .arg(table)
      .arg(at.period)
      .arg(at.year);
}

QString insertHead(const QString &table, const QStringList &columns) {
  QStringList quoted;
  for (const QString &c : columns) quoted << quoteName(c);
  return QStringLiteral("insert into %1 (%2) values ").arg(quoteName(table), quoted.join(QStringLiteral(", ")));
}

QString identityInsert(const QString &table, bool on) {
  return QStringLiteral("set identity_insert %1 %2").arg(quoteName(table), on ? QStringLiteral("on") : "off");
}

// %2 appears twice, so the insert and its select name the same quoted columns. Selecting from the
// table where 1 = 0 inserts nothing, yet the server still checks the columns.
QString insertProbe(const QString &table, const QStringList &columns, bool identityInsertOn) {
  QStringList quoted;
  for (const QString &c : columns) quoted << quoteName(c);
  QString insert = QStringLiteral("insert into %1 (%2) select %2 from %1 where 1 = 0")
                       .arg(quoteName(table), quoted.join(QStringLiteral(", ")));
  if (!identityInsertOn) return insert;
  // IDENTITY_INSERT is switched off again in the same batch, so it does not stay on for the table
  // after the probe.
  return identityInsert(table, true) + QStringLiteral("\r\n") + insert + QStringLiteral("\r\n") +
         identityInsert(table, false);
}

// Stored values go back as N'...' text literals, for example "2024" as N'2024'. A NULL is written
// unquoted.
QString restorePeriodBatch(const QString &year, bool yearNull, const QString &period, bool periodNull) {
  return QStringLiteral(
             "update t_systemprofile set FValue=%1 where Fkey like  'CurrentYear' and FCategory like 'ic'\r\n"
             "update t_systemprofile set FValue=%2 where Fkey like  'CurrentPeriod' and FCategory like 'ic'")
      .arg(yearNull ? QStringLiteral("NULL") : quoteText(year),
           periodNull ? QStringLiteral("NULL") : quoteText(period));
}

// "a]b" becomes "[a]]b]".
QString quoteName(const QString &name) {
  return QLatin1Char('[') + QString(name).replace(QLatin1Char(']'), QStringLiteral("]]")) + QLatin1Char(']');
}

// "O'Neil" becomes "N'O''Neil'".
QString quoteText(const QString &text) {
  return QStringLiteral("N'") + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

}  // namespace accountset::sql
