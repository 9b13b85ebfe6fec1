// What the ODBC driver behind the name "SQL Server" is. The program always
// connects through that name: on Windows it is Microsoft's own driver
// (SQLSRV32.DLL), which knows the local server names "." and "(local)"; on
// Linux, and under Wine, it is FreeTDS registered under that name, which does
// not.
#pragma once

#include <QString>

namespace adodb {

// The file of the driver registered as "SQL Server", as the driver manager
// reports it (the "Driver" attribute; on Windows, where the driver manager
// leaves that attribute out, the same value from the registry). Empty when no
// driver has that name or the manager does not say.
QString sqlServerDriverFile();

// Whether the driver named "SQL Server" is Microsoft's: true when its file is
// SQLSRV32.DLL, and on Windows also when the file cannot be found out (every
// Windows has that driver under that name). Asked once; the answer is kept.
bool driverIsMicrosoft();

// The rule itself, for a driver file as sqlServerDriverFile() gives it.
bool isMicrosoftDriverFile(const QString &file, bool onWindows);

}  // namespace adodb
