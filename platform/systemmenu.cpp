#include "platform/systemmenu.h"

#include <QTimer>
#include <QWidget>

#include "platform/busyinput.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform {

namespace {

#ifdef Q_OS_WIN
// The commands' ids: below the system's own (SC_*, from 0xF000), multiples
// of 16 (the system keeps the low four bits of WM_SYSCOMMAND's wParam).
constexpr UINT kFirstCommand = 0x1000;
constexpr UINT kCommandStep = 0x10;

UINT commandId(size_t index) {
  return kFirstCommand + kCommandStep * (UINT)index;
}

bool inMenu(HMENU menu, UINT id) {
  return GetMenuState(menu, id, MF_BYCOMMAND) != (UINT)-1;
}

UINT grayedFlag(bool enabled) {
  return enabled ? MF_ENABLED : MF_GRAYED;
}
#endif

}  // namespace

void SystemMenu::add(const QString &text, std::function<void()> chosen, std::function<bool()> enabled) {
  commands_.push_back(Command{text, std::move(chosen), std::move(enabled)});
}

void SystemMenu::choose(size_t index) {
  // Out of the window procedure first: what the command opens (a window, a
  // message box) then runs as from any other handler.
  QTimer::singleShot(0, window_, [this, index] {
    const Command &c = commands_[index];
    if (BusyInput::active() || !mayChoose(c)) return;
    c.chosen();
  });
}

#ifdef Q_OS_WIN

bool SystemMenu::nativeEvent(const QByteArray &eventType, void *message, qintptr *result) {
  if (eventType != "windows_generic_MSG" || commands_.empty()) return false;
  const MSG *msg = static_cast<const MSG *>(message);
  if (!msg->hwnd || msg->message == WM_DESTROY || msg->message == WM_NCDESTROY) return false;
  HMENU menu = GetSystemMenu(msg->hwnd, FALSE);
  if (!menu) return false;  // a window without one
  if (!inMenu(menu, commandId(0))) {
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    for (size_t i = 0; i < commands_.size(); i++) {
      Command &c = commands_[i];
      c.shownEnabled = mayChoose(c);
      AppendMenuW(menu, MF_STRING | grayedFlag(c.shownEnabled), commandId(i),
                  reinterpret_cast<LPCWSTR>(c.text.utf16()));
    }
  }
  // Kept current at every message, so that the menu is right however it
  // opens: Qt may open it for Alt+Space itself, with no WM_INITMENU first.
  for (size_t i = 0; i < commands_.size(); i++) {
    Command &c = commands_[i];
    const bool enabled = mayChoose(c);
    if (enabled == c.shownEnabled) continue;
    EnableMenuItem(menu, commandId(i), MF_BYCOMMAND | grayedFlag(enabled));
    c.shownEnabled = enabled;
  }
  if (msg->message != WM_SYSCOMMAND) return false;
  const UINT id = (UINT)(msg->wParam & 0xFFF0);
  for (size_t i = 0; i < commands_.size(); i++) {
    if (id != commandId(i)) continue;
    choose(i);
    *result = 0;
    return true;
  }
  return false;
}

#else

bool SystemMenu::nativeEvent(const QByteArray &, void *, qintptr *) {
  return false;  // no system menu
}

#endif

}  // namespace platform
