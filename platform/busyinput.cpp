#include "platform/busyinput.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "platform/keyrepeat.h"

namespace platform {

namespace {

// Whether an event is operator input (keys, mouse buttons and moves, wheel,
// touch, shortcuts).
bool isInput(const QEvent *event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

}  // namespace

BusyInput::BusyInput() {
  active_++;
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyInput::~BusyInput() {
  // Drain what the window system queued during the work through the filter:
  // sync() delivers Qt's pending events, asks the window system for what it
  // still holds and delivers that too.
  qApp->installEventFilter(this);
  QGuiApplication::sync();
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
  active_--;
}

bool BusyInput::eventFilter(QObject *watched, QEvent *event) {
  // A release dropped here still tells a held key's next repeat from a press.
  if (event->type() == QEvent::KeyRelease) noteKeyRelease(static_cast<QKeyEvent *>(event));
  // Only what reaches widgets is dropped: the window below them still sees
  // its events and keeps its own state (the mouse grab of a pressed button)
  // consistent.
  return watched->isWidgetType() && isInput(event);
}

PaintingBusyInput::PaintingBusyInput() {
  qApp->installEventFilter(this);
}

PaintingBusyInput::~PaintingBusyInput() {
  qApp->removeEventFilter(this);
}

void PaintingBusyInput::keepPainted() {
  QCoreApplication::processEvents();
}

bool PaintingBusyInput::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Close && watched->isWidgetType()) {
    event->ignore();  // the window stays
    return true;
  }
  return BusyInput::eventFilter(watched, event);
}

}  // namespace platform
