// Driver and journal errors shortened for the console's one-line messages.
#pragma once

#include <QString>

namespace cli {

// The first line of a driver or journal error, for messages. A driver line
// "[SQLSTATE] (native N) text" becomes "text（[SQLSTATE]）": what went wrong
// first, the state kept for the record. Any other line stays as it is.
QString briefError(const QString &description);

}  // namespace cli
