#include "startup/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace shared {

QString installToolkitTranslation() {
  const QString file = QStringLiteral("qtbase_zh_CN.qm");
  const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString &folder : folders) {
    const QString path = QDir(folder).filePath(file);
    // Owned by the application: it translates for as long as the program runs.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(path) && QCoreApplication::installTranslator(translator)) return path;
    delete translator;
  }
  return QString();
}

}  // namespace shared
