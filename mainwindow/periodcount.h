// The number of periods to reverse, read from the text the operator typed.
#pragma once

#include <QString>
#include <optional>

namespace periodcount {

// Reads the count: blanks, tabs and line feeds are ignored anywhere; then an
// optional sign and digits with at most one "."; reading stops at the first
// character that cannot continue the number (no number at all gives 0); the
// number is rounded to the nearest integer, a half to the even neighbour.
// Returns nothing when the result lies outside the signed 32-bit range.
std::optional<qint32> parse(const QString &text);

// The check made on every change of the text: a whole number with blanks
// allowed at either end, no decimal point, within the signed 32-bit range.
bool isValid(const QString &text);

}  // namespace periodcount
