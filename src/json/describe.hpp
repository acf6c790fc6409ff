#pragma once

#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace velnora::json {

// Shortest text that reads back as the same finite double, with a ".0" or an exponent:
// "5.0", "1000.0", "-0.0", "0.001", "1e300", "1.5e-7".
std::string format_float(double value);

// The text in double quotes as messages show it: quotation mark, backslash, tab, line
// feed, carriage return and NUL as backslash escapes, other control characters as \u{..}.
std::string debug_quote(std::string_view text);

// A number as messages name it: "integer `5`" or "floating point `5.0`".
std::string describe_number(const Number& number);

// A generic value as messages of records read from values name it: "unit value",
// "boolean `true`", "integer `1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_value(const Value& value);

}  // namespace velnora::json
