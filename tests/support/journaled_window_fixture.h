// The set-up of window tests whose runs are journaled: a fresh journal folder
// of the test's own, named by ICREVERSE_JOURNAL while the object lives, and a
// WindowFixture. The folder comes first and goes last, as it would if the
// test declared it before the fixture.
#pragma once

#include <QTemporaryDir>

#include "support/journal_folder.h"
#include "support/window_fixture.h"

struct OwnJournalFolder {
  QTemporaryDir journals;
  JournalFolder setting{journals.path()};
};

class JournaledWindowFixture : private OwnJournalFolder, public WindowFixture {
 public:
  explicit JournaledWindowFixture(const QStringList &fixtures, const QStringList &extraArgs = {})
      : WindowFixture(fixtures, extraArgs) {}

  // Where the runs' journals go.
  QString journalPath() const { return journals.path(); }
};
