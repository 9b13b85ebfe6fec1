// CPU time of this thread and of another process (a stand-in this bench
// started), in milliseconds, for figures that a busy machine does not bend
// the way wall-clock time bends.
#pragma once

#include <sys/types.h>

#include <QString>

// CPU milliseconds this thread has used so far.
double threadCpuMs();
// The process this one started whose command line holds `argument` (the
// stand-in's --data folder, say); 0 when there is none.
pid_t childWithArgument(const QString &argument);
// CPU milliseconds process `pid` has used so far, all its threads, those
// ended included; negative when it cannot be read.
double processCpuMs(pid_t pid);
