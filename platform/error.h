// The one error type of the program: a number and a description, as the
// toolkit's error object carries them.
#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

class Error : public std::runtime_error {
 public:
  Error(long number, const QString &description)
      : std::runtime_error(description.toStdString()), number_(number), description_(description) {}
  long Number() const { return number_; }
  const QString &Description() const { return description_; }

 private:
  long number_;
  QString description_;
};

// Numbers the toolkit uses for its own errors.
constexpr long kInvalidPropertyValue = 380;   // "Invalid property value"
constexpr long kObjectVariableNotSet = 91;    // "Object variable or With block variable not set"
constexpr long kPropertyNotSupported = 438;   // "Object doesn't support this property or method"
constexpr long kOverflow = 6;                 // "Overflow"
constexpr long kIndexOutOfBounds = 35600;     // "Index out of bounds"
constexpr long kNoCurrentRecord = 3021;       // BOF or EOF
constexpr long kItemNotFound = 3265;          // no such column
constexpr long kObjectOpen = 3705;            // the connection is open already
constexpr long kConnectionClosed = 3709;      // the connection is closed
constexpr long kProviderError = -2147467259;  // 0x80004005, what ADO raises for driver errors

// Numbers of the program's own errors, beyond the toolkit's.
constexpr long kJournalError = 9001;  // the journal: its file, folder, key or content
constexpr long kPassError = 9002;     // a pass of a run
constexpr long kRestoreError = 9003;  // a restore
// A restore whose commit went without an answer and could not be settled by
// asking the server again: it may or may not have taken effect.
constexpr long kRestoreOutcomeUnknown = 9004;

}  // namespace platform
