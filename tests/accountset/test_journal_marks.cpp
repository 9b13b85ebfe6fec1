// A pass's done mark reaches the file: read beside the run once the next
// pass is written (of the same account set or of another), kept when the
// next pass is abandoned, and written when the run's journal is closed; the
// file verifies at each of those points.
#include <QTemporaryDir>
#include <QTest>

#include "accountset/journal.h"

using accountset::Journal;
using accountset::JournalSet;
using accountset::PassState;

namespace {

// The states of the passes of the file's one account set, as another
// reader of the file finds them (after checking its digests).
QList<PassState> statesRead(const QString &path) {
  auto reader = Journal::open(path);
  reader->verify();
  const std::vector<JournalSet> sets = reader->accountSets();
  if (sets.size() != 1) qFatal("expected one account set, found %zu", sets.size());
  QList<PassState> states;
  for (const auto &p : sets[0].passes) states << p.state;
  return states;
}

// The settings of an account set at 2024/12 that starts at 2023/1.
accountset::Settings at2024Period12() {
  accountset::Settings s;
  s.raw = {QStringLiteral("2024"), QStringLiteral("12"), QStringLiteral("2023"), QStringLiteral("1")};
  return s;
}

accountset::Pass passFrom(int period) {
  return accountset::Pass{{2024, period}, {2024, period - 1}, {}};
}

}  // namespace

class TestJournalMarks : public QObject {
  Q_OBJECT

 private slots:
  void doneMarksReachTheFile();
  void aMarkCarriedByAnotherSetsPass();
};

void TestJournalMarks::doneMarksReachTheFile() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("marks.journal"));
  auto journal = Journal::create(path, QStringLiteral("server"), QStringLiteral("identity"));
  const qint64 set = journal->addAccountSet(QStringLiteral("books"), QStringLiteral("Books"), at2024Period12(), {});

  journal->beginPass(set, 1, passFrom(12));
  journal->writePending();
  QCOMPARE(statesRead(path), QList<PassState>{PassState::Pending});
  journal->settlePass(set, 1, PassState::Done);

  // The next pass carries the mark along.
  journal->beginPass(set, 2, passFrom(11));
  journal->writePending();
  QCOMPARE(statesRead(path), (QList<PassState>{PassState::Done, PassState::Pending}));
  journal->settlePass(set, 2, PassState::Done);

  // A pass abandoned before it was written leaves the mark of the one before.
  journal->beginPass(set, 3, passFrom(10));
  journal->abandonPass();
  QCOMPARE(statesRead(path), (QList<PassState>{PassState::Done, PassState::Done}));

  // So does a pass written and then dropped (the server rolled it back),
  // and a pass settled as uncertain keeps its state.
  journal->beginPass(set, 3, passFrom(10));
  journal->writePending();
  journal->dropPass(set, 3);
  journal->beginPass(set, 3, passFrom(10));
  journal->writePending();
  journal->settlePass(set, 3, PassState::Uncertain);
  QCOMPARE(statesRead(path), (QList<PassState>{PassState::Done, PassState::Done, PassState::Uncertain}));

  // The last pass's mark is written when the run closes the file.
  journal->beginPass(set, 4, passFrom(9));
  journal->writePending();
  journal->settlePass(set, 4, PassState::Done);
  journal.reset();
  QCOMPARE(statesRead(path),
           (QList<PassState>{PassState::Done, PassState::Done, PassState::Uncertain, PassState::Done}));
  auto reader = Journal::open(path);
  QCOMPARE(reader->accountSets()[0].after, (accountset::YearPeriod{2024, 8}));
}

// Two account sets in one journal, both added before either runs: the done
// mark of the first set's pass goes with the second set's first pass, and
// both sets' records verify, the first one's left where its pass left it.
void TestJournalMarks::aMarkCarriedByAnotherSetsPass() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("two.journal"));
  auto journal = Journal::create(path, QStringLiteral("server"), QStringLiteral("identity"));
  const qint64 first = journal->addAccountSet(QStringLiteral("a"), QStringLiteral("A"), at2024Period12(), {});
  const qint64 second = journal->addAccountSet(QStringLiteral("b"), QStringLiteral("B"), at2024Period12(), {});

  journal->beginPass(first, 1, passFrom(12));
  journal->writePending();
  journal->settlePass(first, 1, PassState::Done);
  journal->beginPass(second, 1, passFrom(12));
  journal->writePending();

  auto reader = Journal::open(path);
  reader->verify();
  const std::vector<JournalSet> sets = reader->accountSets();
  QCOMPARE(sets.size(), (size_t)2);
  QCOMPARE(sets[0].passes.size(), (size_t)1);
  QCOMPARE(sets[0].passes[0].state, PassState::Done);
  QCOMPARE(sets[0].passesIn(PassState::Done), (qint64)1);
  QCOMPARE(sets[0].after, (accountset::YearPeriod{2024, 11}));
  QCOMPARE(sets[1].passes.size(), (size_t)1);
  QCOMPARE(sets[1].passes[0].state, PassState::Pending);
}

QTEST_GUILESS_MAIN(TestJournalMarks)
#include "test_journal_marks.moc"
