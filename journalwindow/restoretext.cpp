#include "journalwindow/restoretext.h"

#include <QRegularExpression>

namespace journaltext {

namespace {

// Advice the shared restore and journal give the console, which the window
// leaves out: it neither forces nor takes foreign journals, and says itself
// how to try again. A parenthesis naming an option as a word of its own
// ("（--force 可强制恢复）", "（……，可加 --foreign-journal）") goes whole.
const QRegularExpression kConsoleOption(QStringLiteral("（(?:[^（）]* )?--[a-z][a-z-]*(?: [^（）]*)?）"));
const QString kRunRestoreAgain = QStringLiteral("；请稍后再次运行 restore，它会先向服务器确认");

const QString kNothingChanged = QStringLiteral("；未做任何改动");

// Errors of the driver and the server (a time-out, a lost connection), as
// against the refusals of the restore and the journal, which trying again
// would meet again.
bool fromTheServer(const platform::Error &e) {
  return e.Number() != platform::kRestoreError && e.Number() != platform::kJournalError;
}

}  // namespace

QString inWindowWords(const QString &text) {
  QString said = text;
  said.remove(kConsoleOption);
  said.remove(kRunRestoreAgain);
  if (said.endsWith(kNothingChanged)) said.chop(kNothingChanged.size());
  return said;
}

bool outcomeUnknown(const platform::Error &e) {
  // The one error a restore throws after its commit was sent without an
  // answer, when asking the server again did not settle it either.
  return e.Number() == platform::kRestoreOutcomeUnknown;
}

QString restoreFailedText(const QString &label, const platform::Error &e, const QString &restoredPeriod) {
  const QString why = inWindowWords(e.Description());
  if (outcomeUnknown(e))
    return label + QStringLiteral("：恢复结果未知：") + why +
           QStringLiteral(
               "\n\n请稍后在本窗口再点“恢复”：它会先向服务器确认，已经恢复的不会再恢复一次。"
               "也可以在主窗口重新双击这个帐套，看服务器上现在的期间：恢复已生效则为 ") +
           restoredPeriod + QStringLiteral("。");
  QString text = label + QStringLiteral("：恢复失败，帐套未做任何改动：") + why;
  if (fromTheServer(e)) text += QStringLiteral("\n\n可以稍后再点“恢复”试一次。");
  return text;
}

}  // namespace journaltext
