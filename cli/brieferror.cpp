#include "cli/brieferror.h"

namespace cli {

QString briefError(const QString &description) {
  QString line = description.section(QLatin1Char('\n'), 0, 0);
  // "[SQLSTATE] (native N) text" -> the text; the state stays for the record.
  static const QString marker = QStringLiteral(") ");
  qsizetype cut = line.startsWith(QLatin1Char('[')) ? line.indexOf(marker) : -1;
  return cut > 0 ? line.mid(cut + marker.size()) + QStringLiteral("（") + line.left(7) + QStringLiteral("）") : line;
}

}  // namespace cli
