/*
 * Finds the file of the ODBC driver registered as "SQL Server" and decides from it whether that
 * driver is Microsoft's. The driver manager's list of drivers is walked first, and the Driver
 * attribute of the matching entry is read. On Windows, when that gives nothing, the same value is
 * read from the ODBCINST.INI registry key. isMicrosoftDriverFile applies the file-name rule to the
 * result, and driverIsMicrosoft evaluates it once per process through a function-local static.
 */
#include "platform/adodb/driverinfo.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

namespace adodb {

namespace {

const QString kDriverName = QStringLiteral("SQL Server");

QString fromWide(const SQLWCHAR *s, qsizetype n) {
  return QString::fromUtf16(reinterpret_cast<const char16_t *>(s), n);
}

// The "Driver" attribute of the driver named "SQL Server" in the driver
// manager's list of drivers.
QString driverAttribute() {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return {};
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  QString file;
  SQLWCHAR desc[256];
  SQLWCHAR attrs[4096];
  SQLSMALLINT descLen = 0, attrsLen = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (true) {
    SQLRETURN rc = SQLDriversW(env, direction, desc, 256, &descLen, attrs, 4096, &attrsLen);
    // Set before the check, so each later call asks for the next driver; a failing or SQL_NO_DATA
    // return ends the walk.
    direction = SQL_FETCH_NEXT;
    if (!SQL_SUCCEEDED(rc)) break;
    // The reported length can exceed what the 256-unit buffer held when the name was cut short, so
    // it is capped at 255; a truncated name then just fails to match.
    if (fromWide(desc, qMin<qsizetype>(descLen, 255)).compare(kDriverName, Qt::CaseInsensitive) != 0) continue;
    // Attributes are "key=value" strings, each ended by a NUL, the list by
    // another.
    const SQLWCHAR *p = attrs;
    // The same cap for the attribute list: a truncated list is read only as far as the buffer
    // holds, keeping one unit for its end.
    const SQLWCHAR *end = attrs + qMin<qsizetype>(attrsLen, 4095);
    while (p < end && *p) {
      qsizetype n = 0;
      while (p + n < end && p[n]) n++;
      QString pair = fromWide(p, n);
      // The key is the text before the first '='. section(..., 1) keeps everything after that '=',
      // so "Driver = a=b" gives the value "a=b" whole.
      if (pair.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
        file = pair.section(QLatin1Char('='), 1).trimmed();
      p += n + 1;
    }
    // Only the first entry with the name is read, whether or not it had a Driver attribute.
    break;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return file;
}

#ifdef _WIN32
QString driverFromRegistry() {
  wchar_t value[MAX_PATH] = {0};
  // A size in bytes, as RegGetValueW takes it; the buffer starts zeroed.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ODBC\\ODBCINST.INI\\SQL Server", L"Driver",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return {};
  return QString::fromWCharArray(value);
}
#endif

}  // namespace

QString sqlServerDriverFile() {
  QString file = driverAttribute();
#ifdef _WIN32
  if (file.isEmpty()) file = driverFromRegistry();
#endif
  return file;
}

bool isMicrosoftDriverFile(const QString &file, bool onWindows) {
  if (file.isEmpty()) return onWindows;
  QString name = file;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Keeps the last path component after both separators are made '/'. For example,
  // "C:\Windows\system32\SQLSRV32.dll" gives "SQLSRV32.dll", which matches ignoring case.
  name = name.section(QLatin1Char('/'), -1);
  return name.compare(QLatin1String("sqlsrv32.dll"), Qt::CaseInsensitive) == 0;
}

bool driverIsMicrosoft() {
#ifdef _WIN32
  constexpr bool onWindows = true;
#else
  constexpr bool onWindows = false;
#endif
  // Worked out on the first call and kept, so a driver registered differently later is not seen by
  // this process.
  static const bool microsoft = isMicrosoftDriverFile(sqlServerDriverFile(), onWindows);
  return microsoft;
}

}  // namespace adodb
