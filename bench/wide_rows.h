// The wide-row bench: 100,000 rows of a 32-column balance table (10 int,
// varchar and datetime columns, 22 decimal(28,10)) read and then deleted
// through the ODBC driver from the stand-in, beside SQLite doing the same
// on the same database file directly. For each statement it prints the
// stand-in process's own CPU against SQLite's (the stand-in's share, which
// the goal is about), the wall-clock times through the driver, and the
// client's own CPU (the driver manager and the driver), all from one run.
#pragma once

// Runs the bench and prints its figures; false when it could not run or a
// figure is no measurement.
bool benchWideRows();
