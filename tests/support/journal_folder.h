// Points ICREVERSE_JOURNAL at a folder (or "off") for the life of the object,
// then puts back what was there.
#pragma once

#include <QByteArray>
#include <QString>

class JournalFolder {
 public:
  explicit JournalFolder(const QString &setting)
      : had_(qEnvironmentVariableIsSet("ICREVERSE_JOURNAL")), old_(qgetenv("ICREVERSE_JOURNAL")) {
    qputenv("ICREVERSE_JOURNAL", setting.toUtf8());
  }
  ~JournalFolder() {
    if (had_)
      qputenv("ICREVERSE_JOURNAL", old_);
    else
      qunsetenv("ICREVERSE_JOURNAL");
  }
  JournalFolder(const JournalFolder &) = delete;
  JournalFolder &operator=(const JournalFolder &) = delete;

 private:
  bool had_;
  QByteArray old_;
};
