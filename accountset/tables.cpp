#include "accountset/tables.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <QRegularExpression>

#include "accountset/sql.h"
#include "platform/adodb/dbconnection.h"

namespace accountset {

std::optional<CarriedColumn> carriedAs(const QString &type) {
  using adodb::ValueKind;
  // A driver may name an IDENTITY column's type "int identity".
  static const QRegularExpression shape(
      QStringLiteral("^\\s*(\\w+)(?:\\s+identity)?\\s*(?:\\(\\s*(\\d+|max)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"),
      QRegularExpression::CaseInsensitiveOption);
  const auto m = shape.match(type);
  if (!m.hasMatch()) return std::nullopt;
  const QString base = m.captured(1).toLower();
  const qint64 size = m.captured(2).toLongLong();  // 0 for max or none
  const int scale = m.captured(3).toInt();
  struct Fixed {
    const char *name;
    ValueKind stored;
    ValueKind kind;
    short sqlType;
    qint64 size;
    int scale;
  };
  static const Fixed fixed[] = {
      {"tinyint", ValueKind::Integer, ValueKind::Integer, SQL_TINYINT, 3, 0},
      {"smallint", ValueKind::Integer, ValueKind::Integer, SQL_SMALLINT, 5, 0},
      {"int", ValueKind::Integer, ValueKind::Integer, SQL_INTEGER, 10, 0},
      {"bigint", ValueKind::Integer, ValueKind::Integer, SQL_BIGINT, 19, 0},
      {"bit", ValueKind::Integer, ValueKind::Integer, SQL_BIT, 1, 0},
      {"float", ValueKind::Real, ValueKind::Real, SQL_DOUBLE, 15, 0},
      {"real", ValueKind::Real, ValueKind::Real, SQL_REAL, 7, 0},
      // money goes back as the decimal its digits are, which converts exactly.
      {"money", ValueKind::Decimal, ValueKind::Decimal, SQL_DECIMAL, 19, 4},
      {"smallmoney", ValueKind::Decimal, ValueKind::Decimal, SQL_DECIMAL, 10, 4},
      // date and datetime2 go back as their ISO 8601 text, which the server
      // converts whatever its language and date format: the driver sends a
      // date struct of year 1 as the day before it.
      {"date", ValueKind::Date, ValueKind::Text, SQL_WVARCHAR, 10, 0},
      {"datetime2", ValueKind::Timestamp, ValueKind::Text, SQL_WVARCHAR, 27, 0},
      // datetime and smalldatetime as datetime2(7), which holds their every
      // value; the server converts it to the column's own type.
      {"datetime", ValueKind::Timestamp, ValueKind::Timestamp, SQL_TYPE_TIMESTAMP, 27, 7},
      {"smalldatetime", ValueKind::Timestamp, ValueKind::Timestamp, SQL_TYPE_TIMESTAMP, 27, 7},
      // as its text, which the server converts back
      {"uniqueidentifier", ValueKind::Text, ValueKind::Text, SQL_WVARCHAR, 36, 0},
      {"text", ValueKind::Text, ValueKind::Text, SQL_WVARCHAR, 0, 0},
      {"ntext", ValueKind::Text, ValueKind::Text, SQL_WVARCHAR, 0, 0},
  };
  for (const Fixed &f : fixed)
    if (base == QLatin1String(f.name)) return CarriedColumn{f.stored, {f.kind, f.sqlType, f.size, f.scale}};
  if (base == QLatin1String("decimal") || base == QLatin1String("numeric"))
    return CarriedColumn{ValueKind::Decimal, {ValueKind::Decimal, SQL_DECIMAL, size > 0 ? size : 18, scale}};
  // Character data goes as national text: a varchar column converts it back
  // to its code page, from which it came.
  static const QStringList characters = {QStringLiteral("char"), QStringLiteral("varchar"), QStringLiteral("nchar"),
                                         QStringLiteral("nvarchar")};
  if (characters.contains(base)) return CarriedColumn{ValueKind::Text, {ValueKind::Text, SQL_WVARCHAR, size, 0}};
  return std::nullopt;
}

bool journalCarries(const QString &type) {
  return carriedAs(type).has_value();
}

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
