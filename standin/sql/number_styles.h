// CONVERT's styles for money and float into text (style 0 is also CAST's).
#pragma once

#include <string>

#include "sql/value.h"

namespace standin {

// money or smallmoney (a decimal of scale 4) as text: style 0 two decimals,
// 1 two decimals with a comma every three digits, 2 four decimals. False
// for another style.
bool moneyText(const Value &money, int style, std::string &out);

// float or real as text in style 0: at most six significant digits, in
// scientific notation with a three-digit exponent when the number needs it
// ('1.23457e+008').
std::string floatText(double r);

// Text read as money: a leading currency sign ($) and commas between the
// digits are allowed, as SQL Server allows them. False when it is no number.
bool moneyFromText(const std::string &text, Value &out);

}  // namespace standin
