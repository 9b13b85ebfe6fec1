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

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
};

}  // namespace platform
