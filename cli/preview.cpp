// preview: what a run would do to one account set, read with SELECTs only.
#include "accountset/tables.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "platform/text.h"

namespace cli {

QString previewText(const QString &database, const Settings &settings, const Plan &plan, const Target &target) {
  QString text = QStringLiteral("数据库 %1：工业系统当前期间 %2，启用期间 %3\n")
                     .arg(database, settings.current.text(), settings.start.text());
  if (plan.targetNotBehind) return text + QStringLiteral("  当前期间不晚于 %1：不需要反结转\n").arg(target.to->text());
  if (plan.passes.empty()) return text + QStringLiteral("  已在启用期间：没有可以反结转的期间\n");
  std::vector<QStringList> rows{{QStringLiteral("次数"), QStringLiteral("反结转前"), QStringLiteral("反结转后"),
                                 accountset::kTables[0], accountset::kTables[1], accountset::kTables[2]}};
  std::array<qint64, accountset::kTableCount> total{};
  for (size_t k = 0; k < plan.passes.size(); k++) {
    const accountset::Pass &p = plan.passes[k];
    QStringList r{QString::number(k + 1), p.from.text(), p.to.text()};
    for (int t = 0; t < accountset::kTableCount; t++) {
      r << QString::number(p.rows[t]);
      total[t] += p.rows[t];
    }
    rows.push_back(r);
  }
  rows.push_back({QStringLiteral("合计"), QString(), QString(), QString::number(total[0]), QString::number(total[1]),
                  QString::number(total[2])});
  for (const QString &line : alignedTable(rows).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    text += QStringLiteral("  ") + line + QLatin1Char('\n');
  if (plan.stopsAtStart) {
    if (target.count)
      text += QStringLiteral("  到启用期间 %1 为止：只做 %2 次，少于要求的 %3 次\n")
                  .arg(settings.start.text())
                  .arg(plan.passes.size())
                  .arg(*target.count);
    else
      text += QStringLiteral("  到启用期间 %1 为止：不会早于启用期间\n").arg(settings.start.text());
  }
  return text;
}

int preview(const Options &options, const Credentials &credentials) {
  const QString &database = options.databases.first();
  try {
    auto conn = accountset::connectTo(credentials, database);
    Settings settings = accountset::readSettings(*conn);
    if (!settings.problem.isEmpty()) {
      err(QStringLiteral("帐套 %1 无法预览：%2\n").arg(database, settings.problem));
      return kExitFailed;
    }
    Plan plan = accountset::planPasses(settings, options.target);
    accountset::countRows(*conn, plan);
    out(previewText(platform::visibleName(database), settings, plan, options.target));
    return kExitOk;
  } catch (const platform::Error &e) {
    err(QStringLiteral("帐套 %1 无法预览：%2\n").arg(database, briefError(e.Description())));
    return kExitFailed;
  }
}

}  // namespace cli
