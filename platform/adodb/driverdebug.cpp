/*
 * Takes the driver's two dump variables out of this process's environment, returning those that
 * were set, and words the one notice naming them.
 */
#include "platform/adodb/driverdebug.h"

#include <QtGlobal>

namespace adodb {

QStringList dropDriverDumpVariables() {
  QStringList dropped;
  for (const char *name : {"TDSDUMP", "TDSDUMPCONFIG"}) {
    if (!qEnvironmentVariableIsSet(name)) continue;
    qunsetenv(name);
    dropped << QString::fromLatin1(name);
  }
  return dropped;
}

QString droppedDumpVariablesText(const QStringList &names) {
  // An empty list gives an empty text, never a sentence naming nothing.
  if (names.isEmpty()) return QString();
  return QStringLiteral("已忽略环境变量 %1：它会让驱动程序把连接字符串（含 sa 的密码）、语句和数据写进文件。\n")
      .arg(names.join(QStringLiteral("、")));
}

}  // namespace adodb
