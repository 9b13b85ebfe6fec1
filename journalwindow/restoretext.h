// What the journal window says about a restore that did not go through: the
// shared restore's own texts in this window's words (nothing of the
// console's options or commands), headed by what became of the books.
#pragma once

#include <QString>

#include "platform/error.h"

namespace journaltext {

// `text` from the shared restore or journal as this window says it: advice
// that names a console option or command is left out (the window has its
// own, see restoreFailedText), and so is a closing "nothing changed" that
// the heading already says.
QString inWindowWords(const QString &text);

// Whether `e`, thrown by a restore, leaves its outcome unknown: the answer
// to its commit was lost and the server could not be asked afterwards.
// Every other error of a restore comes before its commit, or after the
// server said it did not take effect: the books are as they were.
bool outcomeUnknown(const platform::Error &e);

// What to tell about a restore of `label` that threw `e`; `restoredPeriod`
// is the period the module stands at once restored ("2012年3期").
QString restoreFailedText(const QString &label, const platform::Error &e, const QString &restoredPeriod);

}  // namespace journaltext
