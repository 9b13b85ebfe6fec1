// FreeTDS's debugging variables: with TDSDUMP (or TDSDUMPCONFIG) in the
// environment the driver writes every connection string, the password in
// it, every statement and every row it fetches into a file of that name,
// readable by others. Both programs take them out of their environment
// before the driver is loaded, and say so.
#pragma once

#include <QString>
#include <QStringList>

namespace adodb {

// Removes the driver's debugging variables from this process's environment;
// returns the names of those that were set.
QStringList dropDriverDumpVariables();

// What a program says once, on standard error, of the variables removed;
// empty when none was.
QString droppedDumpVariablesText(const QStringList &names);

}  // namespace adodb
