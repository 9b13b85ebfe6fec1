// Answers every message box the program shows, clicking its OK button (or
// the answer chosen for a question), and keeps what each one said. A callback can look at the windows while the box
// is still open.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

struct ShownBox {
  QString text, title;
  QMessageBox::Icon icon;
  // The button Enter would press; NoButton for a box with OK alone.
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class MessageBoxes {
 public:
  MessageBoxes();
  ~MessageBoxes();
  std::vector<ShownBox> shown;
  std::function<void(const ShownBox &)> whileOpen;
  // How a box that asks Yes or No is answered: with this button, or, when
  // it is NoButton, with the box's default.
  QMessageBox::StandardButton answer = QMessageBox::NoButton;
  QStringList texts() const;
  void clear() { shown.clear(); }
};

// Tests run in-process: End must not quit the test's event loop.
void resetRuntime();
