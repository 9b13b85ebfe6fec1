#include "support/windows.h"


#include "platform/runtime.h"
#include "startup/module1.h"
#include "support/message_boxes.h"

void useServer(const StandinProcess &server) {
  resetRuntime();
  Module1::MainOpened = 0;
  Module1::ServerName = server.server();
  Module1::ServerPwd = server.password();
  Module1::DBName = QStringLiteral("master");
}

frmcheck *openMainWindow(const StandinProcess &server) {
  useServer(server);
  auto *w = new frmcheck();
  platform::Runtime::dispatch([w] {
    w->Show();
    w->SetFocus();
  });
  if (!platform::Runtime::ended()) (void)QTest::qWaitForWindowExposed(w);
  return w;
}

bool doubleClickRow(frmcheck *w, const QString &database) {
  platform::ListView *list = w->DataList;
  // the exact name first: two rows can show the same trimmed text
  int found = 0;
  for (int i = 1; i <= list->Count() && !found; i++)
    if (list->Item(i).Tag() == database) found = i;
  for (int i = 1; i <= list->Count() && !found; i++)
    if (list->Item(i).Text() == database) found = i;
  if (!found) return false;
  QPoint at = list->itemRect(found).center();
  QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->view()->viewport(), Qt::LeftButton, {}, at);
  return true;
}

QStringList listRows(frmcheck *w) {
  QStringList rows;
  for (int i = 1; i <= w->DataList->Count(); i++)
    rows << w->DataList->Item(i).Text() + QLatin1Char('|') + w->DataList->Item(i).SubItems(1);
  return rows;
}
