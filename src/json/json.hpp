#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velnora::json {

// A generic value as read: an object keeps each key once (its last value), keys in
// ascending byte order.
using Value = nlohmann::json;

// A value to be written whose objects keep the order members were added in
// (records with a fixed member order).
using OrderedValue = nlohmann::ordered_json;

// Reads one JSON text strictly (RFC 8259); only whitespace may follow the value. Errors
// carry " at line L column C". Objects and arrays nest at most 128 deep.
Result<Value> parse(std::string_view text);

// No blank, no line break.
std::string write_compact(const Value& value);
std::string write_compact(const OrderedValue& value);

// Two-blank indentation, ": " between name and value, "{}" and "[]" when empty, no line
// feed at the end.
std::string write_pretty(const Value& value);
std::string write_pretty(const OrderedValue& value);

// Appends `text` as a JSON string: quotation mark, backslash and control characters
// escaped, everything else (UTF-8 included) as it is.
void append_quoted(std::string& out, std::string_view text);

}  // namespace velnora::json
