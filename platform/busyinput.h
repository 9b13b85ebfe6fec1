// While the program works synchronously, the operator's keys and clicks wait
// in the window system's queue; delivered afterwards they would act on a
// window that has moved on (a second run, another account set). A BusyInput
// shows the busy cursor for its lifetime and, when it ends, drops every key
// and mouse event that arrived meanwhile instead of delivering it late.
#pragma once

#include <QObject>

namespace platform {

class BusyInput : public QObject {
 public:
  BusyInput();
  ~BusyInput() override;  // drops the input given meanwhile
  BusyInput(const BusyInput &) = delete;
  BusyInput &operator=(const BusyInput &) = delete;

  // Whether the program is busy now (a BusyInput lives): a command that
  // reaches a window by another way than input (the Windows system menu)
  // is dropped then too.
  static bool active() { return active_ > 0; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  static inline int active_ = 0;
};

// Busy work that keeps the windows painted: between its steps it calls
// keepPainted(), which lets the windows paint and the timers run. Meanwhile
// every key and click is dropped as it arrives and no window closes (the
// close box, Alt+F4, Esc in a dialog, close() from a handler), so nothing
// can start a second piece of work or pull a window from under this one.
class PaintingBusyInput : public BusyInput {
 public:
  PaintingBusyInput();
  ~PaintingBusyInput() override;
  // Delivers what is pending: paints, timers; input and closes are dropped.
  void keepPainted();

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

}  // namespace platform
