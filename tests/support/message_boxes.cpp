#include "support/message_boxes.h"

#include <QAbstractButton>

#include "platform/form.h"
#include "platform/runtime.h"

MessageBoxes::MessageBoxes() {
  platform::Runtime::onMessageBox = [this](QMessageBox &box) {
    ShownBox s{box.text(), box.windowTitle(), box.icon()};
    shown.push_back(s);
    if (whileOpen) whileOpen(s);
    box.button(QMessageBox::Ok)->click();
  };
}

static void clickOk(QMessageBox &box) {
  box.button(QMessageBox::Ok)->click();
}

// Without a MessageBoxes in scope a box is still answered, so that no test
// can hang on a modal window.
MessageBoxes::~MessageBoxes() {
  platform::Runtime::onMessageBox = clickOk;
}

QStringList MessageBoxes::texts() const {
  QStringList t;
  for (auto &s : shown) t << s.text;
  return t;
}

void resetRuntime() {
  for (platform::Form *f : platform::Form::loadedForms()) {
    f->hide();
    f->deleteLater();
  }
  platform::Runtime::onEnd = [] {};
  if (!platform::Runtime::onMessageBox) platform::Runtime::onMessageBox = clickOk;
  platform::Runtime::resetForTests();
}
