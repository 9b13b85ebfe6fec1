// The one rule for trimming that the whole program follows, and how names
// from the server are compared and shown without ever being trimmed.
#pragma once

#include <QString>

namespace platform {

// Removes the space character at both ends, nothing else (tabs stay).
QString trimSpaces(const QString &text);
// True for an empty text or one of spaces only.
bool isBlank(const QString &text);

// The text without the spaces at its end, nothing else. A char(n) column
// pads its values with them, and SQL Server compares names without them
// (ANSI padding: 'x' and 'x ' name one database, which is why a server
// refuses to create the second).
QString withoutTrailingSpaces(const QString &text);

// A name as a list shows it: between “ and ” when it begins or ends with a
// space, which would not be seen otherwise, or when it begins with “ itself
// (so that a quoted name is never mistaken for another); any other name as
// it is. Nothing of the name is changed.
QString visibleName(const QString &name);

}  // namespace platform
