// CONVERT's styles for dates and times: the text a style gives a date or
// time, and the dates a style reads.
#pragma once

#include <string>

#include "sql/temporal.h"

namespace standin {

// The text of a point in time in a style (0, 100, 1-14, 101-114, 20-25, 120,
// 121, 126); `fraction` is how many fractional digits the value's type keeps
// (3 for datetime). False for a style the stand-in does not know.
bool styledText(const Temporal &v, int style, int fraction, bool hasDate, std::string &out);

// Reads text written in a style of day-month order (3, 4, 5, 103, 104, 105)
// or month-day order (1, 10, 101, 110) into the canonical 'YYYY-MM-DD ...';
// other styles read as CAST does. False when the text does not fit.
bool readStyled(const std::string &text, int style, std::string &canonical);

}  // namespace standin
