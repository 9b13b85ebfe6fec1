// list: every database of the server with its account-set name and the
// inventory module's periods, on one connection to master in a few round
// trips however many databases there are.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "accountset/connect.h"
#include "accountset/settings.h"
#include "accountset/sql.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "platform/text.h"

namespace cli {

namespace {

struct Entry {
  QString database;
  bool accountSet = false;
  QString name;
  Settings settings;
  QString error;
};

void takeSettings(Entry &e, adodb::Recordset &rs, short first) {
  for (short i = 0; i < 4; i++) e.settings.raw[i] = rs.Fields(first + i).Value();
  accountset::judge(e.settings);
}

// Reads the settings of the account sets in chunks, one UNION ALL query per
// chunk; a chunk that fails (an account set without t_systemprofile) is read
// again one database at a time, so that only the broken ones are marked.
void readAllSettings(adodb::Connection &conn, std::vector<Entry *> sets) {
  const size_t chunk = 200;
  for (size_t b = 0; b < sets.size(); b += chunk) {
    std::vector<Entry *> part(sets.begin() + b, sets.begin() + qMin(b + chunk, sets.size()));
    QStringList selects;
    for (Entry *e : part) selects << accountset::sql::settingsQueryOf(e->database);
    try {
      auto rs = conn.Execute(selects.join(QStringLiteral(" union all ")));
      for (size_t i = 0; !rs->Eof() && i < part.size(); i++, rs->MoveNext()) takeSettings(*part[i], *rs, 1);
      continue;
    } catch (const platform::Error &) {
    }
    for (Entry *e : part) {
      try {
        auto rs = conn.Execute(accountset::sql::settingsQueryOf(e->database));
        rs->MoveFirst();
        takeSettings(*e, *rs, 1);
      } catch (const platform::Error &x) {
        e->error = QStringLiteral("无法读取工业系统设置：") + briefError(x.Description());
      }
    }
  }
}

// Names that the server takes for one database give one key: it compares
// them without regard to case or to spaces at their end.
QString sameNameKey(const QString &name) {
  return platform::withoutTrailingSpaces(name).toCaseFolded();
}

QString periodCell(const Settings &s, bool start) {
  const QVariant &y = s.raw[start ? 2 : 0], &p = s.raw[start ? 3 : 1];
  auto yv = accountset::settingValue(y), pv = accountset::settingValue(p);
  if (yv && pv) return QStringLiteral("%1/%2").arg(*yv).arg(*pv);
  return QStringLiteral("?");
}

}  // namespace

int listDatabases(const Options &options, const Credentials &credentials) {
  std::unique_ptr<adodb::Connection> conn;
  std::vector<Entry> entries;
  bool noCatalogue = false;
  try {
    conn = accountset::connectTo(credentials, QStringLiteral("master"));
    auto rs = conn->Execute(accountset::sql::databasesQuery());
    while (!rs->Eof()) {
      entries.push_back(Entry{accountset::exactName(*rs, 0), false, {}, {}, {}});
      rs->MoveNext();
    }
  } catch (const platform::Error &e) {
    err(QStringLiteral("无法连接服务器 %1：%2\n").arg(credentials.server, briefError(e.Description())));
    return kExitFailed;
  }
  std::map<QString, QString> catalogue;  // sameNameKey(database name) -> account-set name
  try {
    auto rs = conn->Execute(accountset::sql::catalogueListQuery());
    while (!rs->Eof()) {
      catalogue[sameNameKey(accountset::exactName(*rs, 0))] = accountset::exactName(*rs, 1);
      rs->MoveNext();
    }
  } catch (const platform::Error &) {
    noCatalogue = true;
  }
  std::vector<Entry *> sets;
  for (Entry &e : entries) {
    auto it = catalogue.find(sameNameKey(e.database));
    if (it == catalogue.end()) continue;
    e.accountSet = true;
    e.name = it->second;
    sets.push_back(&e);
  }
  readAllSettings(*conn, sets);

  if (noCatalogue) err(QStringLiteral("服务器上没有帐套目录 master..t_kdaccount_gl：没有数据库是帐套\n"));
  if (options.json) {
    QJsonArray list;
    for (const Entry &e : entries) {
      QJsonObject o{{QStringLiteral("database"), e.database}, {QStringLiteral("accountSet"), e.accountSet}};
      if (e.accountSet) {
        o[QStringLiteral("name")] = e.name;
        if (!e.error.isEmpty()) {
          o[QStringLiteral("error")] = e.error;
        } else {
          auto period = [](const QVariant &y, const QVariant &p) -> QJsonValue {
            auto yv = accountset::settingValue(y), pv = accountset::settingValue(p);
            if (!yv || !pv) return QJsonValue::Null;
            return QJsonObject{{QStringLiteral("year"), *yv}, {QStringLiteral("period"), *pv}};
          };
          o[QStringLiteral("current")] = period(e.settings.raw[0], e.settings.raw[1]);
          o[QStringLiteral("start")] = period(e.settings.raw[2], e.settings.raw[3]);
          if (!e.settings.problem.isEmpty()) o[QStringLiteral("problem")] = e.settings.problem;
        }
      }
      list.append(o);
    }
    out(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)));
    return kExitOk;
  }
  std::vector<QStringList> rows{{QStringLiteral("数据库"), QStringLiteral("帐套名称"), QStringLiteral("当前期间"),
                                 QStringLiteral("启用期间"), QStringLiteral("说明")}};
  // The table shows every name so that spaces at its ends are seen; --json
  // gives them as they are.
  for (const Entry &e : entries) {
    const QString database = platform::visibleName(e.database), name = platform::visibleName(e.name);
    if (!e.accountSet)
      rows.push_back({database, QStringLiteral("（不是帐套）"), QString(), QString(), QString()});
    else if (!e.error.isEmpty())
      rows.push_back({database, name, QStringLiteral("?"), QStringLiteral("?"), e.error});
    else
      rows.push_back({database, name, periodCell(e.settings, false), periodCell(e.settings, true), e.settings.problem});
  }
  out(alignedTable(rows));
  return kExitOk;
}

}  // namespace cli
