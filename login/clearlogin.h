// The servers the operator allowed to take the login in clear because they
// cannot encrypt: asked once per server in the login window and kept in the
// user's own settings, a file readable by the user alone.
#pragma once

#include <QString>

namespace login {

// Where the allowances are kept: icreverse/clear-login-servers in the
// user's configuration folder (%LOCALAPPDATA% on Windows, $XDG_CONFIG_HOME
// or ~/.config here), one server name a line, percent-encoded.
QString clearLoginListPath();

// Whether a clear login to `server` was allowed (connstring::sameServer),
// in this run or kept from an earlier one. A list that cannot be read (a
// link, another user's file) allows nothing.
bool clearLoginAllowed(const QString &server);

// Allows a clear login to `server` for this run and keeps it in the list.
// Throws platform::Error when it cannot be kept (the allowance then holds
// for this run only).
void allowClearLogin(const QString &server);

}  // namespace login
