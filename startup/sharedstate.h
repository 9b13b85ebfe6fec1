// The program's start and the state both windows share for the life of the
// process.
//
//   name in the design   member
//   Main                 startProgram()
//   ServerName           serverName
//   ServerPwd            serverPassword
//   MainOpened           mainWindowOpened
#pragma once

#include <QString>

namespace shared {

extern QString serverName;       // as typed in the login window, spaces included
extern QString serverPassword;   // as typed in the login window, spaces included
extern qint16 mainWindowOpened;  // 1 once a main window has begun loading

// Sets the shared state to its start values and shows the login window.
void startProgram();

}  // namespace shared
