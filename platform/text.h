// The one rule for trimming that the whole program follows.
#pragma once

#include <QString>

namespace platform {

// Removes the space character at both ends, nothing else (tabs stay).
QString trimSpaces(const QString &text);
// True for an empty text or one of spaces only.
bool isBlank(const QString &text);

}  // namespace platform
