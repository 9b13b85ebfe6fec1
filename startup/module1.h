// The program's entry point and the state both windows share.
#pragma once

#include <QString>

namespace Module1 {

extern QString ServerName;  // as typed in the login window, spaces included
extern QString ServerPwd;   // as typed in the login window, spaces included
extern QString DBName;      // the account-set database last selected, trimmed
extern qint16 MainOpened;   // 1 once a main window has begun loading

// Sets the shared state to its start values and shows the login window.
void Main();

// Removes the space character at both ends, nothing else.
QString Trim(const QString &text);
// True for an empty text or one of spaces only.
bool IsBlank(const QString &text);

}  // namespace Module1
