#include "startup/identity.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include "icreverse_version.h"

namespace shared {

void setProgramIdentity() {
  QApplication::setApplicationVersion(QStringLiteral(ICREVERSE_VERSION));
  // one file per size; QIcon picks the nearest for a title bar or a task bar
  const QDir icons(QStringLiteral(":/icons"));
  QIcon icon;
  for (const QString &name : icons.entryList({QStringLiteral("icreverse-*.png")}, QDir::Files))
    icon.addFile(icons.filePath(name));
  QApplication::setWindowIcon(icon);
}

}  // namespace shared
