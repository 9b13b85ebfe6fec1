// The key of this user's journals: 32 random bytes made at first use in the
// user's own configuration folder (readable by the user alone). Every digest
// a journal keeps is an HMAC-SHA-256 under it, so a journal changed by
// anyone who cannot read the key no longer matches its digests. It does not
// stand against a program running as the same user, which can read the key.
#pragma once

#include <QByteArray>
#include <QString>

#include "accountset/journaldigest.h"

namespace accountset {

// Where the key is kept: icreverse/journal.key in the user's configuration
// folder (%LOCALAPPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config here).
QString journalKeyPath();

// The key, made at first use. Throws platform::Error (the journal's number)
// when it cannot be read or made, or is not this user's own file.
QByteArray journalKey();

// A short public name of a key, kept in each journal so that one written
// under another key (another user or machine) is told apart from one that
// was changed.
QString journalKeyId(const QByteArray &key);

}  // namespace accountset
