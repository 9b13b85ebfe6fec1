// Every SQL text the main window sends, each written once.
#pragma once

#include <QString>

namespace accountsetsql {

// On master: fills the temporary table #datacheck with every database but
// the system and sample ones, and the account-set names of the catalogue.
QString discoveryBatch();
// On master, on the same connection: the rows of #datacheck.
QString listingQuery();
// On an account set: the inventory module's current year and period.
QString currentYearQuery();
QString currentPeriodQuery();
// On an account set: the four settings a pass reads, with the batch's own
// conditions, as one row (current year, current period, start year, start
// period).
QString passSettingsQuery();
// On an account set: one pass of the reverse closing.
QString reverseClosingBatch();

}  // namespace accountsetsql
