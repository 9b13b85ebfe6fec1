// Answers every message box the program shows, clicking its OK button, and
// keeps what each one said. A callback can look at the windows while the box
// is still open.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <vector>

struct ShownBox {
  QString text, title;
  QMessageBox::Icon icon;
};

class MessageBoxes {
 public:
  MessageBoxes();
  ~MessageBoxes();
  std::vector<ShownBox> shown;
  std::function<void(const ShownBox &)> whileOpen;
  QStringList texts() const;
  void clear() { shown.clear(); }
};

// Tests run in-process: End must not quit the test's event loop.
void resetRuntime();
