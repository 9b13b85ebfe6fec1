#include "support/message_boxes.h"

#include <QAbstractButton>
#include <QPushButton>

#include "platform/form.h"
#include "platform/runtime.h"

namespace {

// Clicks `answer` when the box has it, else OK, else the box's default.
void answerBox(QMessageBox &box, QMessageBox::StandardButton answer) {
  QAbstractButton *button = answer != QMessageBox::NoButton ? box.button(answer) : nullptr;
  if (!button) button = box.button(QMessageBox::Ok);
  if (!button) button = box.defaultButton();
  button->click();
}

void clickOk(QMessageBox &box) {
  answerBox(box, QMessageBox::NoButton);
}

}  // namespace

MessageBoxes::MessageBoxes() {
  platform::Runtime::onMessageBox = [this](QMessageBox &box) {
    const QMessageBox::StandardButton byDefault = box.defaultButton() && !box.button(QMessageBox::Ok)
                                                      ? box.standardButton(box.defaultButton())
                                                      : QMessageBox::NoButton;
    ShownBox s{box.text(), box.windowTitle(), box.icon(), byDefault};
    shown.push_back(s);
    if (whileOpen) whileOpen(s);
    answerBox(box, answer);
  };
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
