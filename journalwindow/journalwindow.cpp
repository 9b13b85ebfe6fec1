#include "journalwindow/journalwindow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "accountset/journalfolder.h"
#include "accountset/restore.h"
#include "journalwindow/restoretext.h"
#include "platform/busyinput.h"
#include "platform/runtime.h"

using namespace accountset;

namespace {

const QString kTitle = QStringLiteral("反结转日志");

QString stateText(JournalState state) {
  switch (state) {
    case JournalState::Running:
      return QStringLiteral("运行中");
    case JournalState::Done:
      return QStringLiteral("可恢复");
    case JournalState::Uncertain:
      return QStringLiteral("待确认");
    case JournalState::Restored:
      return QStringLiteral("已恢复");
    case JournalState::Unreadable:
      break;
  }
  return QStringLiteral("无法读取");
}

// Where the module of `database` stands now, asked briefly; said so when it
// cannot be read.
QString periodNowText(Credentials credentials, const QString &database) {
  try {
    credentials.commandTimeout = credentials.commandTimeout > 0 ? qMin(credentials.commandTimeout, 30) : 30;
    auto conn = connectTo(credentials, database);
    const Settings now = readSettings(*conn);
    return now.problem.isEmpty() ? now.current.text() : now.problem;
  } catch (const platform::Error &) {
    return QStringLiteral("（无法读取）");
  }
}

QString passStateText(PassState state) {
  switch (state) {
    case PassState::Done:
      return QStringLiteral("已生效");
    case PassState::Uncertain:
      return QStringLiteral("待确认");
    case PassState::Pending:
      break;
  }
  return QStringLiteral("未完成");
}

QString labelOf(const QString &database, const QString &name) {
  return name.isEmpty() ? database : QStringLiteral("%1（%2）").arg(database, name);
}

// The server a run was on: the name typed for it, and its own name when
// that says something else.
QString serverOf(const JournalEntry &e) {
  if (e.serverIdentity.isEmpty() || e.serverIdentity.compare(e.server, Qt::CaseInsensitive) == 0) return e.server;
  return e.server + QStringLiteral("（") + e.serverIdentity + QStringLiteral("）");
}

// The rows a restore of `entry` puts back, per table: "icbal 3 行、...".
QString rowsText(const JournalEntry &entry) {
  QStringList parts;
  for (int t = 0; t < kTableCount; t++)
    parts << kTables[t] + QLatin1Char(' ') + QString::number(entry.rows[t]) + QStringLiteral(" 行");
  return parts.join(QStringLiteral("、"));
}

QTableWidget *table(const QStringList &headings, QWidget *parent) {
  auto *t = new QTableWidget(0, (int)headings.size(), parent);
  t->setHorizontalHeaderLabels(headings);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->verticalHeader()->setVisible(false);
  t->horizontalHeader()->setStretchLastSection(true);
  return t;
}

void setRow(QTableWidget *t, int row, const QStringList &cells) {
  for (int c = 0; c < cells.size(); c++) t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// The bar counts rows; a total beyond its range is counted in millionths.
constexpr qint64 kBarScale = 1000000;

int barSteps(qint64 rows, qint64 total) {
  return total <= INT_MAX ? (int)rows : (int)(rows * kBarScale / total);
}

}  // namespace

JournalWindow::JournalWindow(Credentials credentials, QString serverIdentity, QWidget *parent)
    : QDialog(parent), credentials_(std::move(credentials)), serverIdentity_(std::move(serverIdentity)) {
  setObjectName(QStringLiteral("JournalWindow"));
  setWindowTitle(kTitle);
  heading_ = new QLabel(this);
  heading_->setObjectName(QStringLiteral("Heading"));
  heading_->setTextFormat(Qt::PlainText);
  runs_ = table({QStringLiteral("时间"), QStringLiteral("服务器"), QStringLiteral("帐套"), QStringLiteral("期间"),
                 kTables[0], kTables[1], kTables[2], QStringLiteral("状态")},
                this);
  runs_->setObjectName(QStringLiteral("Runs"));
  passes_ = table(
      {QStringLiteral("次"), QStringLiteral("期间"), kTables[0], kTables[1], kTables[2], QStringLiteral("状态")}, this);
  passes_->setObjectName(QStringLiteral("Passes"));
  passes_->setSelectionMode(QAbstractItemView::NoSelection);
  restoreButton_ = new QPushButton(QStringLiteral("恢复"), this);
  restoreButton_->setObjectName(QStringLiteral("Restore"));
  restoreButton_->setDefault(true);
  auto *close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("Close"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("RestoreProgress"));
  progress_->setVisible(false);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(restoreButton_);
  buttons->addWidget(close);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(runs_, 3);
  layout->addWidget(passes_, 2);
  layout->addWidget(progress_);
  layout->addLayout(buttons);
  resize(720, 480);
  connect(runs_, &QTableWidget::itemSelectionChanged, this, [this] { showPasses(); });
  connect(restoreButton_, &QPushButton::clicked, this,
          [this] { platform::Runtime::dispatch([this] { onRestore(); }); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  reload();
}

void JournalWindow::reload() {
  const accountset::JournalEntry *was = selectedEntry();
  const QString path = was ? was->path : QString(), database = was ? was->database : QString();
  entries_.clear();
  const QString folder = journalFolder();
  if (folder.isEmpty()) {
    heading_->setText(QStringLiteral("日志已关闭（ICREVERSE_JOURNAL=off）"));
  } else {
    // Only runs on this server: a journal of another server is restored
    // from the console, which says which server it goes to.
    for (JournalEntry &e : listJournals(folder))
      if (e.state != JournalState::Unreadable && !e.database.isEmpty() && sameServerName(e))
        entries_.push_back(std::move(e));
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const JournalEntry &a, const JournalEntry &b) { return a.createdAt > b.createdAt; });
    heading_->setText(QStringLiteral("服务器 %1 上的反结转（%2 次），最新的在前")
                          .arg(serverIdentity_, QString::number(entries_.size())));
  }
  runs_->clearSelection();
  runs_->setRowCount((int)entries_.size());
  for (size_t i = 0; i < entries_.size(); i++) {
    const JournalEntry &e = entries_[i];
    setRow(runs_, (int)i,
           {localTimeText(e.createdAt), serverOf(e), labelOf(e.database, e.name), e.from + QStringLiteral(" → ") + e.to,
            QString::number(e.rows[0]), QString::number(e.rows[1]), QString::number(e.rows[2]), stateText(e.state)});
  }
  runs_->resizeColumnsToContents();
  if (!path.isEmpty()) select(path, database);
  showPasses();
}

void JournalWindow::reconnect(Credentials credentials, QString serverIdentity) {
  credentials_ = std::move(credentials);
  serverIdentity_ = std::move(serverIdentity);
  reload();
}

bool JournalWindow::sameServerName(const JournalEntry &e) const {
  return sameIdentity(e.serverIdentity, serverIdentity_);
}

bool JournalWindow::select(const QString &path, const QString &database) {
  for (size_t i = 0; i < entries_.size(); i++)
    if (entries_[i].path == path && (database.isEmpty() || entries_[i].database == database)) {
      runs_->selectRow((int)i);
      return true;
    }
  return false;
}

bool JournalWindow::selectNewest(const QString &database) {
  // The entries are newest first.
  for (size_t i = 0; i < entries_.size(); i++)
    if (entries_[i].database == database) {
      runs_->selectRow((int)i);
      return true;
    }
  runs_->clearSelection();
  return false;
}

const JournalEntry *JournalWindow::selectedEntry() const {
  const QList<QTableWidgetItem *> items = runs_->selectedItems();
  if (items.isEmpty()) return nullptr;
  const int row = items.first()->row();
  return row >= 0 && row < (int)entries_.size() ? &entries_[(size_t)row] : nullptr;
}

void JournalWindow::showPasses() {
  passes_->setRowCount(0);
  const JournalEntry *e = selectedEntry();
  restoreButton_->setEnabled(e && e->state != JournalState::Restored && e->state != JournalState::Running);
  if (!e) return;
  try {
    auto journal = Journal::open(e->path);
    for (const JournalSet &set : journal->accountSets()) {
      if (set.database != e->database) continue;
      passes_->setRowCount((int)set.passes.size());
      for (size_t i = 0; i < set.passes.size(); i++) {
        const JournalPass &p = set.passes[i];
        setRow(
            passes_, (int)i,
            {QString::number(p.number), p.from.text() + QStringLiteral(" → ") + p.to.text(), QString::number(p.rows[0]),
             QString::number(p.rows[1]), QString::number(p.rows[2]), passStateText(p.state)});
      }
    }
  } catch (const platform::Error &) {
    // the list says what the file is; its passes stay empty
  }
}

void JournalWindow::onRestore() {
  const JournalEntry *selected = selectedEntry();
  if (!selected) return;
  const JournalEntry entry = *selected;
  // One arg() for every value: a name holding "%1" is shown as it is.
  const QString question =
      entry.state == JournalState::Uncertain
          ? QStringLiteral(
                "恢复帐套 %1：%2 那次反结转有一次的结果待确认，工业系统现为 %3。\n\n"
                "恢复时先比对服务器上的行：那一次删除的行都还在、期间为它的起点，就当它没有生效；"
                "那些行都不在、期间为它的起点或终点，就当它已生效，把它删除的行也放回；"
                "其余情况不恢复，日志中的行都保留。生效的各次删除的行放回后，工业系统当前期间恢复为 %4。\n\n"
                "确认恢复？")
                .arg(labelOf(entry.database, entry.name), localTimeText(entry.createdAt),
                     periodNowText(credentials_, entry.database), entry.from)
          : QStringLiteral(
                "恢复帐套 %1：放回 %2 那次反结转删除的行（%3），工业系统当前期间从 %4 恢复为 %5。\n\n确认恢复？")
                .arg(labelOf(entry.database, entry.name), localTimeText(entry.createdAt), rowsText(entry), entry.to,
                     entry.from);
  if (platform::MsgBox(question, platform::vbYesNo | platform::vbExclamation | platform::vbDefaultButton2, kTitle) !=
      platform::vbYes)
    return;
  // Listed because the server knows itself as the run's did; a run typed as
  // another server may still be another machine (a clone): asked, default No.
  const QString other = otherServerText(entry.server, entry.serverIdentity, serverIdentity_, credentials_.server);
  if (!other.isEmpty() &&
      platform::MsgBox(other + QStringLiteral("。\n\n确实要把这次运行删除的行恢复到当前连接的服务器？"),
                       platform::vbYesNo | platform::vbExclamation | platform::vbDefaultButton2,
                       kTitle) != platform::vbYes)
    return;
  QString said;
  {
    // Painted while it works; a key or click meanwhile (another 恢复, Esc,
    // the close box, Ctrl+Z in the main window) is dropped.
    platform::PaintingBusyInput busy;
    said = restoreSelected(entry, busy, !other.isEmpty());
  }
  progress_->setVisible(false);
  platform::MsgBox(said, platform::vbInformation, kTitle);
  reload();
  // Not on 关闭, where a restored run's disabled 恢复 would pass it: Enter
  // after the undo key must not close the window.
  runs_->setFocus();
}

void JournalWindow::showProgress(qint64 rowsDone, qint64 rowsTotal, platform::PaintingBusyInput &busy) {
  // Nothing to put back fills the bar at once.
  const int steps = qMax(1, barSteps(rowsTotal, rowsTotal));
  progress_->setRange(0, steps);
  progress_->setValue(rowsTotal == 0 ? steps : barSteps(rowsDone, rowsTotal));
  progress_->setFormat(QStringLiteral("已放回 %1 / %2 行").arg(QString::number(rowsDone), QString::number(rowsTotal)));
  progress_->setVisible(true);
  busy.keepPainted();
  if (progressed) progressed(rowsDone, rowsTotal);
}

QString JournalWindow::restoreSelected(const JournalEntry &entry, platform::PaintingBusyInput &busy,
                                       bool otherServerConfirmed) {
  const QString label = labelOf(entry.database, entry.name);
  try {
    auto journal = Journal::open(entry.path, Journal::Access::Restore);
    std::vector<JournalSet> sets = journal->accountSets();
    const auto chosen =
        std::find_if(sets.begin(), sets.end(), [&](const JournalSet &s) { return s.database == entry.database; });
    // The rows of the account set restored are checked as they are sent.
    journal->verify(chosen == sets.end() ? 0 : chosen->id);
    // The server connected to is the journal's own, by its own name,
    // whatever name reached it: asked again now, not as listed.
    auto master = connectTo(credentials_, QStringLiteral("master"));
    const QString identity = serverIdentity(*master);
    const QString other = otherServerText(*journal, identity, credentials_.server);
    if (!other.isEmpty() && !otherServerConfirmed) return other + QStringLiteral("；未做任何改动");
    for (JournalSet &set : journal->accountSets()) {
      if (set.database != entry.database) continue;
      const RestoreReport report = restoreAccountSet(
          *journal, set, credentials_, false,
          [this, &busy](qint64 done, qint64 total) { showProgress(done, total, busy); }, !other.isEmpty());
      QString text = label + QStringLiteral("：") + restoreOutcomeText(set, report);
      if (!report.journalNotMarked.isEmpty())
        text += QStringLiteral("\n帐套已恢复，但日志没能标记为已恢复：") + report.journalNotMarked;
      if (report.outcome == RestoreReport::Outcome::Restored && restored) restored(entry.database);
      return text;
    }
    return QStringLiteral("日志中没有数据库 %1；未做任何改动").arg(entry.database);
  } catch (const platform::Error &e) {
    return journaltext::restoreFailedText(label, e, entry.from);
  }
}
