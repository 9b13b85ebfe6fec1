#include "platform/keyrepeat.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>

namespace platform {

namespace {
// Per key, the time of its last release.
QHash<int, quint64> &lastRelease() {
  static QHash<int, quint64> times;
  return times;
}
class ReleaseWatcher : public QObject {
 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::KeyRelease) noteKeyRelease(static_cast<QKeyEvent *>(event));
    return false;
  }
};
}  // namespace

void watchKeyReleases() {
  static ReleaseWatcher *watcher = nullptr;
  if (watcher || !QCoreApplication::instance()) return;
  watcher = new ReleaseWatcher;
  watcher->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
}

void noteKeyRelease(const QKeyEvent *release) {
  if (release->timestamp() != 0) lastRelease()[release->key()] = release->timestamp();
}

bool isHeldKeyRepeat(const QKeyEvent *press) {
  if (press->isAutoRepeat()) return true;
  auto it = lastRelease().constFind(press->key());
  return press->timestamp() != 0 && it != lastRelease().constEnd() && it.value() == press->timestamp();
}

}  // namespace platform
