#include "support/windows.h"

#include <QTreeWidget>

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
  QTreeWidget *tree = w->DataList->tree();
  for (int i = 0; i < tree->topLevelItemCount(); i++) {
    QTreeWidgetItem *item = tree->topLevelItem(i);
    if (item->text(0) == database) {
      tree->scrollToItem(item);
      QPoint at = tree->visualItemRect(item).center();
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
      return true;
    }
  }
  return false;
}

QStringList listRows(frmcheck *w) {
  QStringList rows;
  QTreeWidget *tree = w->DataList->tree();
  for (int i = 0; i < tree->topLevelItemCount(); i++)
    rows << tree->topLevelItem(i)->text(0) + QLatin1Char('|') + tree->topLevelItem(i)->text(1);
  return rows;
}
