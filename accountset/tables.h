// The module's balance tables and what a journal keeps of their shape.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "platform/adodb/values.h"

namespace accountset {

// The balance tables a pass deletes from, in the batch's order.
constexpr int kTableCount = 3;
inline const std::array<QString, kTableCount> kTables = {QStringLiteral("icbal"), QStringLiteral("icinvbal"),
                                                         QStringLiteral("Poinvbal")};

// The columns of one balance table as the server described them.
struct TableShape {
  QStringList names, types;
  QList<bool> identity;  // per column: an IDENTITY column, restored with IDENTITY_INSERT
  bool hasIdentity() const { return identity.contains(true); }
};

// How the journal carries a column of a server type: the kind it is
// fetched and stored in, and the parameter it goes back as.
struct CarriedColumn {
  adodb::ValueKind stored;
  adodb::ParameterType sent;
};

// How the journal carries a column of this server type (as described by
// the driver, e.g. "decimal(28,10)", "nvarchar(max)", "money(19,4)"). None
// for a type it cannot carry exactly
// (binary, varbinary and image, which the stand-in the tests run on does
// not have, time, datetimeoffset, sql_variant, xml, timestamp, ...): a table
// with such a column refuses the run before it starts.
std::optional<CarriedColumn> carriedAs(const QString &type);
bool journalCarries(const QString &type);

}  // namespace accountset

namespace adodb {
class Connection;
}

namespace accountset {

// Reads the shape of each balance table. Throws platform::Error when a
// table cannot be read.
std::array<TableShape, kTableCount> describeTables(adodb::Connection &conn);

// Why a journal of these tables could not be restored (a column type it
// cannot carry; an insert in the shape a restore makes, of no rows, that the
// server refuses, such as one naming a computed column); empty when it can.
// Checked before a run starts, never half-way through a restore.
QString whyNotRestorable(adodb::Connection &conn, const std::array<TableShape, kTableCount> &shapes);

}  // namespace accountset
