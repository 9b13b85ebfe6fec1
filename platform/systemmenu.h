// Commands of our own at the end of a window's system menu (the menu of the
// title bar's icon and of Alt+Space), after a separator. Qt has no interface
// for that menu: on Windows the commands go in through Win32 (GetSystemMenu,
// AppendMenuW) and a choice comes back as the window's WM_SYSCOMMAND
// message. Elsewhere there is no such menu and nothing is added.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace platform {

class SystemMenu {
 public:
  // Commands for the system menu of `window`, a top-level widget that
  // outlives this object.
  explicit SystemMenu(QWidget *window) : window_(window) {}

  // Adds a command: its text as the menu shows it, what choosing it does,
  // and whether it may be chosen now (grayed otherwise; no test: always).
  // A choice runs after the message that brought it has been answered, and
  // not at all while the program is busy (BusyInput) or the command may not
  // be chosen.
  void add(const QString &text, std::function<void()> chosen, std::function<bool()> enabled = {});

  // To be called from the window's nativeEvent with its arguments: puts the
  // commands into the menu when it lacks them (the first time, and when the
  // native window was made anew), keeps their grayed state current and takes
  // a choice of one of them; true when the message was such a choice.
  bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result);

 private:
  struct Command {
    QString text;
    std::function<void()> chosen;
    std::function<bool()> enabled;
    bool shownEnabled = true;  // as the menu shows it now
  };
  bool mayChoose(const Command &c) const { return !c.enabled || c.enabled(); }
  void choose(size_t index);

  QWidget *window_;
  std::vector<Command> commands_;
};

}  // namespace platform
