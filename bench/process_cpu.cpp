#include "process_cpu.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <ctime>

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

namespace {

// The parent of `pid`, from /proc/PID/stat (the field after the command's
// closing parenthesis and the state); 0 when it cannot be read.
pid_t parentOf(const QString &pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  QByteArray stat = f.readAll();
  int close = stat.lastIndexOf(')');
  if (close < 0) return 0;
  QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  return fields.size() > 1 ? (pid_t)fields[1].toLong() : 0;
}

// The arguments of `pid`, from /proc/PID/cmdline.
QList<QByteArray> argumentsOf(const QString &pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().split('\0');
}

}  // namespace

pid_t childWithArgument(const QString &argument) {
  QByteArray wanted = argument.toUtf8();
  for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    pid_t pid = (pid_t)name.toLong(&number);
    if (!number || parentOf(name) != getpid()) continue;
    if (argumentsOf(name).contains(wanted)) return pid;
  }
  return 0;
}

double processCpuMs(pid_t pid) {
  clockid_t clock;
  timespec t{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return -1;
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
