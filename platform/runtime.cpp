#include "platform/runtime.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "platform/error.h"

namespace platform {

bool Runtime::ended_ = false;
int Runtime::depth_ = 0;
std::function<void()> Runtime::onEnd = [] { QCoreApplication::exit(0); };
std::function<void(QMessageBox &)> Runtime::onMessageBox;

void Runtime::resetForTests() {
  ended_ = false;
  depth_ = 0;
}

void Runtime::checkEnded() {
  if (ended_) throw EndSignal{};
}

void Runtime::End() {
  if (!ended_) {
    ended_ = true;
    if (onEnd) onEnd();
  }
  throw EndSignal{};
}

static void report(long number, const QString &description) {
  MsgBox(QStringLiteral("Run-time error '%1':\n\n%2").arg(QString::number(number), description), 16,
         QStringLiteral("icreverse"));
}

void Runtime::dispatch(const std::function<void()> &handler) {
  if (ended_) return;
  depth_++;
  try {
    try {
      handler();
    } catch (const Error &e) {
      report(e.Number(), e.Description());
      End();
    } catch (const std::exception &e) {
      report(kProviderError, QString::fromStdString(e.what()));
      End();
    }
  } catch (const EndSignal &) {
    // the program has ended; this handler stops here
  }
  depth_--;
}

namespace {

QMessageBox::Icon iconOf(int buttons) {
  switch (buttons & 0x70) {
    case vbCritical:
      return QMessageBox::Critical;
    case vbExclamation:
      return QMessageBox::Warning;
    case vbInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int MsgBox(const QString &prompt, int buttons, const QString &title) {
  Runtime::checkEnded();
  QMessageBox box(QApplication::activeWindow());
  box.setIcon(iconOf(buttons));
  box.setWindowTitle(title);
  // Plain text: a name in the prompt (a server's, a database's) is shown as
  // it is, never read as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(prompt);
  const bool yesNo = (buttons & 7) == vbYesNo;
  if (yesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(buttons & vbDefaultButton2 ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setWindowModality(Qt::ApplicationModal);
  if (Runtime::onMessageBox) {
    QTimer::singleShot(0, &box, [&box] { Runtime::onMessageBox(box); });
  }
  // While the program works (a wait cursor set over it), the box itself
  // still shows the ordinary pointer: it waits for the operator.
  const bool busy = QApplication::overrideCursor() != nullptr;
  if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (busy) QApplication::restoreOverrideCursor();
  Runtime::checkEnded();
  if (!yesNo) return vbOK;
  return box.clickedButton() == box.button(QMessageBox::Yes) ? vbYes : vbNo;
}

}  // namespace platform
