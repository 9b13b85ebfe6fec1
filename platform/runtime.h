// What every window shares: the single dispatch point for event handlers,
// End, the message box and the unhandled-error report.
#pragma once

#include <QString>
#include <functional>

class QMessageBox;

namespace platform {

constexpr int vbInformation = 64;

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

// A modal message box: prompt, buttons (64: information icon and OK), title.
void MsgBox(const QString &prompt, int buttons, const QString &title);

}  // namespace platform
