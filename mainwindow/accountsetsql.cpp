/*
 * Returns fixed T-SQL texts, built anew on each call and taking no input, so no caller's value is
 * ever spliced into them. discoveryBatch and listingQuery must share one connection, because
 * #datacheck is a local temporary table that only the session that made it can see. The
 * t_systemprofile queries read the same four 'ic' settings that the reverse-closing batch reads.
 */
#include "mainwindow/accountsetsql.h"

namespace accountsetsql {

// Databases with no row in master..t_kdaccount_gl keep a NULL checkname, because the inner-join
// update touches only matching rows. The six excluded system and sample names are never listed.
QString discoveryBatch() {
  return QStringLiteral(
      "create table #datacheck (databasename char(255),checkname char(255)) \r\n"
      "insert into #datacheck (databasename) select name as name from master..sysdatabases \r\n"
      "where name not in('master','model','msdb','northwind','pubs','tempdb')\r\n"
      "update t1 set t1.checkname=t2.cacc_name from #datacheck t1 \r\n"
      "inner join master..t_kdaccount_gl t2 on t1.databasename=t2.cdbname \r\n");
}

// isnull turns a NULL checkname into an empty string, so every row carries two text values.
QString listingQuery() {
  return QStringLiteral("select databasename,isnull(checkname,'') from #datacheck \r\n");
}

// A like pattern with no wildcard matches the whole key, as an equality test would.
QString currentYearQuery() {
  return QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic'");
}

QString currentPeriodQuery() {
  return QStringLiteral("select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ");
}

// Scalar subqueries always give exactly one row. A missing key gives NULL in its column rather
// than dropping the row.
QString passSettingsQuery() {
  return QStringLiteral(
      "select (select FValue from t_systemprofile where Fkey like  'CurrentYear' and FCategory like 'ic' ),"
      "(select FValue from t_systemprofile where Fkey like  'CurrentPeriod' and FCategory like 'ic' ),"
      "(select FValue from t_systemprofile where Fkey like  'StartYear' and FCategory like 'ic' ),"
      "(select FValue from t_systemprofile where Fkey like  'StartPeriod' and FCategory like 'ic' )");
}

// One pass steps the module back one period unless it already stands at its start. With current
// year Y and period 7, it deletes the icbal, icinvbal and Poinvbal rows of year Y from period 7 on
// and sets the period to 6. At period 1, it deletes year Y from period 1 on, sets the year to Y-1
// and sets the period to 12. When year and period both equal the start ones, every condition is
// false and nothing changes.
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
  // Every line, the last one included, gets CR LF, so each -- comment ends on its own line and
  // does not swallow the statement after it.
  for (const char *line : lines) batch += QLatin1String(line) + QStringLiteral("\r\n");
  return batch;
}

}  // namespace accountsetsql
