// The value of one RPC parameter: its TYPE_INFO and data, read by the
// family of its type byte.
#pragma once

#include "protocol/reader.h"
#include "sql/value.h"

namespace standin::tds {

// Reads a parameter's type byte, TYPE_INFO and value, after its name and
// status. A NULL comes back as Value::null(), every other value non-null;
// date and time values, GUIDs and binary data come back as text. Throws
// ProtocolError for malformed input, Unsupported for a type unknown here.
Value readParamValue(Reader &r);

}  // namespace standin::tds
