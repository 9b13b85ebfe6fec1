// What every window shares: the single dispatch point for event handlers,
// End, the message box and the unhandled-error report.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;

namespace platform {

// The message box's buttons and icons, and its answers, numbered as the
// toolkit numbers them.
constexpr int vbYesNo = 4;
constexpr int vbCritical = 16;
constexpr int vbExclamation = 48;
constexpr int vbInformation = 64;
constexpr int vbDefaultButton2 = 256;
constexpr int vbOK = 1;
constexpr int vbYes = 6;
constexpr int vbNo = 7;

// Thrown by End to unwind the handler that called it.
struct EndSignal {};

class Runtime {
 public:
  // Runs an event handler. An error that escapes it becomes the
  // unhandled-error report and ends the program; nothing runs after End.
  static void dispatch(const std::function<void()> &handler);
  // Stops the program at once: no further handler runs.
  [[noreturn]] static void End();
  static bool ended() { return ended_; }
  // Throws EndSignal when End happened inside a nested handler.
  static void checkEnded();

  // What End does after it has stopped the handlers (default: quit the
  // application's event loops). Tests replace it.
  static std::function<void()> onEnd;
  // Tests: called with every message box once it is on screen.
  static std::function<void(QMessageBox &)> onMessageBox;
  // Tests: start again after an End.
  static void resetForTests();

 private:
  static bool ended_;
  static int depth_;
};

// A modal message box: prompt, buttons and icon (64: information icon and
// OK; vbYesNo: Yes and No, with vbDefaultButton2 No the default, and Esc or
// the close box answering No), title. Returns the button pressed (vbOK,
// vbYes or vbNo).
int MsgBox(const QString &prompt, int buttons, const QString &title);

}  // namespace platform
