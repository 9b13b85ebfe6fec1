#include "accountset/tables.h"

#include "accountset/sql.h"
#include "platform/adodb/dbconnection.h"

namespace accountset {

std::array<TableShape, kTableCount> describeTables(adodb::Connection &conn) {
  std::array<TableShape, kTableCount> shapes;
  for (int t = 0; t < kTableCount; t++) {
    auto rs = conn.Execute(sql::describeTableQuery(kTables[t]));
    shapes[t].names = rs->ColumnNames();
    shapes[t].types = rs->ColumnTypes();
    shapes[t].identity = rs->ColumnIdentity();
    while (shapes[t].identity.size() < shapes[t].names.size()) shapes[t].identity << false;
  }
  return shapes;
}

QString whyNotRestorable(adodb::Connection &conn, const std::array<TableShape, kTableCount> &shapes) {
  for (int t = 0; t < kTableCount; t++) {
    const TableShape &shape = shapes[t];
    for (qsizetype i = 0; i < shape.types.size(); i++)
      if (!journalCarries(shape.types[i]))
        return QStringLiteral("%1 的列 %2 的类型 %3 不能写入日志").arg(kTables[t], shape.names[i], shape.types[i]);
    try {
      conn.Execute(sql::insertProbe(kTables[t], shape.names, shape.hasIdentity()));
    } catch (const platform::Error &e) {
      return QStringLiteral("%1 的行删除后无法恢复：%2")
          .arg(kTables[t], e.Description().section(QLatin1Char('\n'), 0, 0));
    }
  }
  return QString();
}

}  // namespace accountset
