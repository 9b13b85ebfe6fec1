/*
 * Makes a run in three steps whose outputs feed each other: prepareRun reads the settings, refuses
 * or plans, and checks restorability; createRunJournal picks the journal file; runPasses drives
 * the planned passes through one PassRunner. runPasses checks the stop hook before each pass, adds
 * up the deletions of committed passes, and ends at the first pass that is not clean.
 */
#include "accountset/run.h"

#include "accountset/journalfolder.h"
#include "platform/text.h"

namespace accountset {

PreparedRun prepareRun(adodb::Connection &conn, const Target &target, const Expected &expected, bool journaled) {
  PreparedRun prepared;
  prepared.settings = readSettings(conn);
  if (!prepared.settings.problem.isEmpty()) {
    prepared.refusal = PreparedRun::Refusal::UnusableSettings;
    return prepared;
  }
  // A checked expectation with no period always refuses. A shown 2024年5期 against a module at
  // 2024年4期 also refuses, as Moved.
  if (expected.checked && (!expected.period || prepared.settings.current != *expected.period)) {
    prepared.refusal = PreparedRun::Refusal::Moved;
    return prepared;
  }
  prepared.plan = planPasses(prepared.settings, target);
  // Shapes and restorability are read only when something will be deleted under a journal; a
  // NotRestorable refusal still keeps the plan and shapes.
  if (journaled && !prepared.plan.passes.empty()) {
    prepared.shapes = describeTables(conn);
    prepared.whyNotRestorable = whyNotRestorable(conn, prepared.shapes);
    if (!prepared.whyNotRestorable.isEmpty()) prepared.refusal = PreparedRun::Refusal::NotRestorable;
  }
  return prepared;
}

std::unique_ptr<Journal> createRunJournal(const QString &file, const QString &server, const QString &label,
                                          const QString &identity) {
  // The server's name as the driver is given it.
  const QString name = platform::trimSpaces(server);
  // A named file wins over the folder; an empty folder means journals are off, so no journal is
  // made.
  QString path = file;
  if (path.isEmpty()) {
    const QString folder = journalFolder();
    if (folder.isEmpty()) return nullptr;
    path = newJournalPath(folder, name, label);
  }
  return Journal::create(path, name, identity);
}

namespace {

// The batch once at the start period.
RunReport runAtStart(PassRunner &runner, const YearPeriod &start) {
  RunReport report;
  PassReport pass = runner.runAtStart(start);
  if (pass.result != PassReport::Result::Done) {
    report.end = RunReport::End::Short;
    report.ending = pass;
  }
  return report;
}

}  // namespace

RunReport runPasses(adodb::Connection &conn, const Credentials &credentials, const QString &database,
                    const PreparedRun &prepared, Journal *journal, qint64 journalSet, const RunHooks &hooks) {
  PassRunner runner(conn, credentials, database, journal, journalSet);
  const std::vector<Pass> &passes = prepared.plan.passes;
  // With no passes but stopsAtStart, the batch runs once at the current period; a Short end then
  // keeps endedAt at 0.
  if (passes.empty() && prepared.plan.stopsAtStart) return runAtStart(runner, prepared.settings.current);
  RunReport report;
  for (size_t k = 0; k < passes.size(); k++) {
    // Passes are numbered from 1, so endedAt 0 can mean the batch at the start period.
    const qint64 number = (qint64)k + 1;
    if (hooks.stopRequested && hooks.stopRequested()) {
      report.end = RunReport::End::Stopped;
      report.endedAt = number;
      return report;
    }
    PassReport pass = runner.run(number, passes[k]);
    if (pass.committed()) {
      report.passesDone++;
      // One committed pass without known counts clears countsKnown, and the totals are then
      // partial.
      if (pass.countsKnown)
        for (int t = 0; t < kTableCount; t++) report.deleted[t] += pass.deleted[t];
      else
        report.countsKnown = false;
      if (hooks.passDone) hooks.passDone(number, passes[k], pass);
    }
    // A pass that committed but whose journal could not be marked ends the
    // run too: the operator is told before anything more is deleted.
    if (!pass.clean()) {
      report.end = RunReport::End::Short;
      report.endedAt = number;
      report.ending = pass;
      return report;
    }
  }
  return report;
}

}  // namespace accountset
