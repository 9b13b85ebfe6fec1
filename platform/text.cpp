#include "platform/text.h"

namespace platform {

QString trimSpaces(const QString &text) {
  qsizetype b = 0, e = text.size();
  while (b < e && text[b] == QLatin1Char(' ')) b++;
  while (e > b && text[e - 1] == QLatin1Char(' ')) e--;
  return text.mid(b, e - b);
}

bool isBlank(const QString &text) {
  return trimSpaces(text).isEmpty();
}

QString withoutTrailingSpaces(const QString &text) {
  qsizetype e = text.size();
  while (e > 0 && text[e - 1] == QLatin1Char(' ')) e--;
  return text.left(e);
}

QString visibleName(const QString &name) {
  const QChar open(0x201C), close(0x201D);
  const bool quoted = name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' ')) || name.startsWith(open);
  return quoted ? open + name + close : name;
}

}  // namespace platform
