// The type SQL Server gives an expression from the types of its operands:
// data type precedence, and the precision, scale and length rules of
// arithmetic on decimals and of string concatenation.
#pragma once

#include "sql/value.h"

namespace standin {

// The type of `a op b` for op one of + - * / %. False when the operands'
// types do not decide it (a type the rules here do not cover).
bool arithmeticType(char op, const TypeSpec &a, const TypeSpec &b, TypeSpec &out);

// Precision and scale of a number type as decimal arithmetic sees it (int is
// decimal(10,0), money decimal(19,4)); false for types that are not exact.
bool exactDigits(const TypeSpec &t, int &precision, int &scale);

// An arithmetic result of integer type as SQL Server keeps it: within the
// type's range, or error 8115 ("converting expression to data type int").
Value fitResult(const Value &v, const TypeSpec &t);

}  // namespace standin
