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

MessageBoxes::~MessageBoxes() { platform::Runtime::onMessageBox = nullptr; }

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
  platform::Runtime::resetForTests();
}
