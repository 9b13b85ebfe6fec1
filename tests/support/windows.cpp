#include "support/windows.h"

#include "platform/runtime.h"
#include "startup/sharedstate.h"
#include "support/message_boxes.h"

void useServer(const StandinProcess &server) {
  // The runtime is reset before the shared values are set, so each window starts from them.
  resetRuntime();
  shared::mainWindowOpened = 0;
  shared::serverName = server.server();
  shared::serverPassword = server.password();
}

MainWindow *openMainWindow(const StandinProcess &server) {
  useServer(server);
  auto *w = new MainWindow();
  // Show and SetFocus run through the runtime's dispatch. The exposure wait is skipped when the
  // runtime has ended.
  platform::Runtime::dispatch([w] {
    w->Show();
    w->SetFocus();
  });
  if (!platform::Runtime::ended()) (void)QTest::qWaitForWindowExposed(w);
  return w;
}

bool doubleClickRow(MainWindow *w, const QString &database) {
  platform::ListView *list = w->databaseList();
  // the exact name first: two rows can show the same trimmed text
  int found = 0;
  // Rows are numbered from 1. A Tag match wins over a match on the displayed Text.
  for (int i = 1; i <= list->Count() && !found; i++)
    if (list->Item(i).Tag() == database) found = i;
  for (int i = 1; i <= list->Count() && !found; i++)
    if (list->Item(i).Text() == database) found = i;
  if (!found) return false;
  QPoint at = list->itemRect(found).center();
  // A single click first, then a double-click, both at the row's centre on the viewport.
  QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->view()->viewport(), Qt::LeftButton, {}, at);
  return true;
}

QStringList listRows(MainWindow *w) {
  QStringList rows;
  for (int i = 1; i <= w->databaseList()->Count(); i++)
    rows << w->databaseList()->Item(i).Text() + QLatin1Char('|') + w->databaseList()->Item(i).SubItems(1);
  return rows;
}

LoginWindow *visibleLogin() {
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("sqlsrvfrm") && !f->isUnloaded() && f->isVisible())
      return static_cast<LoginWindow *>(f);
  return nullptr;
}

MainWindow *visibleMain() {
  for (platform::Form *f : platform::Form::loadedForms())
    if (f->Name() == QLatin1String("frmcheck") && f->isVisible()) return static_cast<MainWindow *>(f);
  return nullptr;
}
