// restore: puts back what a run removed, from its backup file: the rows of
// every committed pass and the module's current year and period, one
// transaction per account set. Refuses, touching nothing, when the account
// set has moved since the run, unless --force.
#include <QRegularExpression>

#include "cli/backup.h"
#include "cli/commands.h"
#include "cli/terminal.h"

namespace cli {

namespace {

constexpr long kRestoreError = 9003;
constexpr int kRowsPerInsert = 500;
constexpr int kInsertsPerBatch = 8;

// A value as a T-SQL literal that converts back to the column's type:
// numbers as they are, dates in the unambiguous ISO form, text as N'...'.
QString literal(const QVariant &value, const QString &type) {
  if (value.isNull()) return QStringLiteral("NULL");
  const QString text = value.toString();
  const QString base = type.section(QLatin1Char('('), 0, 0).trimmed().toLower();
  static const QStringList numeric = {
      QStringLiteral("int"),     QStringLiteral("smallint"), QStringLiteral("tinyint"),
      QStringLiteral("bigint"),  QStringLiteral("bit"),      QStringLiteral("decimal"),
      QStringLiteral("numeric"), QStringLiteral("money"),    QStringLiteral("smallmoney")};
  static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
  if (numeric.contains(base) && number.match(text).hasMatch()) return text;
  static const QRegularExpression dateTime(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) (\\d{2}:\\d{2}(:\\d{2}(\\.\\d+)?)?)$"));
  if (base == QLatin1String("datetime") || base == QLatin1String("smalldatetime")) {
    auto m = dateTime.match(text);
    if (m.hasMatch()) return quoteText(m.captured(1) + QLatin1Char('T') + m.captured(2));
  }
  return quoteText(text);
}

QString settingText(const QVariant &v) {
  return v.isNull() ? QStringLiteral("空") : QStringLiteral("“%1”").arg(v.toString());
}

// Restores one account set in one transaction. Throws platform::Error,
// after rolling back, on any failure or refusal.
void restoreOne(const BackedUpSet &set, BackupFile &backup, const Credentials &credentials, bool force) {
  auto conn = connectTo(credentials, set.database);
  conn->BeginTrans();
  try {
    Settings now = readSettings(*conn);
    if (!force && (now.raw[0] != set.afterYear || now.raw[1] != set.afterPeriod))
      throw platform::Error(kRestoreError,
                            QStringLiteral("帐套在运行后已变动：工业系统当前年度为%1、期间为%2，运行结束时为%3、%4；"
                                           "未做任何改动（--force 可强制恢复）")
                                .arg(settingText(now.raw[0]), settingText(now.raw[1]), settingText(set.afterYear),
                                     settingText(set.afterPeriod)));
    for (int t = 0; t < kTableCount; t++) {
      const TableShape &shape = set.shapes[t];
      QStringList columns;
      for (const QString &c : shape.names) columns << quoteName(c);
      const QString head =
          QStringLiteral("insert into %1 (%2) values ").arg(kTables[t], columns.join(QStringLiteral(", ")));
      std::vector<std::vector<QVariant>> rows = backup.rows(set.id, t);
      QStringList statements, values;
      auto flushInsert = [&] {
        if (!values.isEmpty()) statements << head + values.join(QStringLiteral(", "));
        values.clear();
      };
      auto flushBatch = [&] {
        if (!statements.isEmpty()) conn->Execute(statements.join(QStringLiteral("\r\n")));
        statements.clear();
      };
      for (const auto &row : rows) {
        QStringList cells;
        for (size_t i = 0; i < row.size(); i++) cells << literal(row[i], shape.types.value((qsizetype)i));
        values << QLatin1Char('(') + cells.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (values.size() == kRowsPerInsert) flushInsert();
        if (statements.size() == kInsertsPerBatch) flushBatch();
      }
      flushInsert();
      flushBatch();
    }
    conn->Execute(
        QStringLiteral("update t_systemprofile set FValue=%1 where Fkey like  'CurrentYear' and FCategory like 'ic'\r\n"
                       "update t_systemprofile set FValue=%2 where Fkey like  'CurrentPeriod' and FCategory like 'ic'")
            .arg(set.beforeYear.isNull() ? QStringLiteral("NULL") : quoteText(set.beforeYear.toString()),
                 set.beforePeriod.isNull() ? QStringLiteral("NULL") : quoteText(set.beforePeriod.toString())));
    conn->CommitTrans();
  } catch (const platform::Error &) {
    try {
      conn->RollbackTrans();
    } catch (const platform::Error &) {
      // a lost connection has rolled back on the server already
    }
    throw;
  }
}

}  // namespace

int restore(const Options &options, const Credentials &credentials) {
  BackupFile backup;
  std::vector<BackedUpSet> sets;
  try {
    backup.open(options.backupFile);
    sets = backup.accountSets();
  } catch (const platform::Error &e) {
    err(e.Description() + QLatin1Char('\n'));
    return kExitFailed;
  }
  for (const QString &d : options.databases) {
    bool found = false;
    for (const BackedUpSet &s : sets) found = found || s.database == d;
    if (!found) {
      err(QStringLiteral("备份文件中没有数据库 %1\n").arg(d));
      return kExitUsage;
    }
  }
  if (!options.yes) {
    for (const BackedUpSet &set : sets)
      if ((options.databases.isEmpty() || options.databases.contains(set.database)) && set.passes > 0)
        out(QStringLiteral("%1：恢复 %2 期删除的行，工业系统当前期间从 %3年%4期 恢复为 %5年%6期\n")
                .arg(set.database)
                .arg(set.passes)
                .arg(set.afterYear.toString(), set.afterPeriod.toString(), set.beforeYear.toString(),
                     set.beforePeriod.toString()));
    if (!isTerminal(Stream::In)) {
      err(QStringLiteral("不在终端上，无法确认：请加 --yes\n"));
      return kExitUsage;
    }
    if (!confirm(QStringLiteral("确认恢复？输入 yes 继续："))) {
      err(QStringLiteral("已取消，未做任何改动\n"));
      return kExitFailed;
    }
  }
  bool allDone = true;
  for (const BackedUpSet &set : sets) {
    if (!options.databases.isEmpty() && !options.databases.contains(set.database)) continue;
    QString name = set.name.isEmpty() ? set.database : QStringLiteral("%1（%2）").arg(set.database, set.name);
    if (set.passes == 0) {
      out(QStringLiteral("%1：运行时没有删除任何内容，不需要恢复\n").arg(name));
      continue;
    }
    try {
      restoreOne(set, backup, credentials, options.force);
    } catch (const platform::Error &e) {
      allDone = false;
      out(QStringLiteral("%1：恢复失败：%2\n").arg(name, briefError(e.Description())));
      continue;
    }
    try {
      backup.markRestored(set.id);
    } catch (const platform::Error &) {
      // the account set is restored; the mark is only a note
    }
    out(QStringLiteral("%1：已恢复 %2 期删除的行，工业系统当前期间恢复为 %3年%4期\n")
            .arg(name)
            .arg(set.passes)
            .arg(set.beforeYear.toString(), set.beforePeriod.toString()));
  }
  return allDone ? kExitOk : kExitFailed;
}

}  // namespace cli
