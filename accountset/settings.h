// The inventory module's settings in an account set, read as the batch reads
// them, and whether a run can work from them.
#pragma once

#include <QVariant>
#include <array>
#include <optional>

#include "accountset/period.h"
#include "platform/adodb/dbconnection.h"

namespace accountset {

struct Settings {
  std::array<QVariant, 4> raw;  // CurrentYear, CurrentPeriod, StartYear, StartPeriod, as stored
  YearPeriod current, start;
  // Empty when the values are usable; otherwise why the account set is refused.
  QString problem;
};

// A setting's value as the server turns it into an int, for the plain forms
// only (digits with an optional sign, spaces around them); nothing for NULL,
// any other text, or a value outside the signed 32-bit range.
std::optional<qint32> settingValue(const QVariant &value);

// Reads the settings with the batch's own conditions; `locked` takes update
// locks held to the end of the open transaction. Throws platform::Error when
// the query fails (no t_systemprofile, more than one matching row).
Settings readSettings(adodb::Connection &conn, bool locked = false);
// Opens a transaction and reads the settings under update locks held to its
// end, in one round trip. Throws platform::Error when the request fails (the
// transaction may then be open: roll it back).
Settings readSettingsInNewTransaction(adodb::Connection &conn);
// The settings from the first row of a result of settingsQuery's shape.
// Throws platform::Error when it has no row.
Settings settingsFromRow(adodb::Recordset &rs);
// A setting's value as messages quote it: “text”, or 空 for NULL.
QString settingText(const QVariant &value);

// Fills current, start and problem from raw: plain whole numbers, periods 1
// to 12, the current period not before the start period.
void judge(Settings &s);

}  // namespace accountset
