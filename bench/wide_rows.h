// The wide-row bench: 100,000 rows of a 32-column balance table (10 int,
// varchar and datetime columns, 22 decimal(28,10)) read and then deleted
// through the ODBC driver from the stand-in, beside SQLite doing the same
// on the same database file directly.
#pragma once

// Runs the bench and prints its figures; false when it could not run.
bool benchWideRows();
