#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora::records {

enum class FieldKind { Text, Boolean };

// One field of a record read from a generic value, in declaration order.
struct FieldRule {
  std::string_view key;
  FieldKind kind;
  // Optional fields exist in the object form only; the array form holds the others.
  bool required = true;
};

// Reads a record's fields from a generic value: an array of the required fields in
// declaration order, or an object whose members are visited in key order (other members
// ignored). Any other value fails expecting `record_name` ("struct DeleteParams").
// Gives each field's value in rule order, nullptr for an absent optional field.
Result<std::vector<const json::Value*>> read_fields(const json::Value& value,
                                                    std::string_view record_name,
                                                    std::span<const FieldRule> rules);

// "invalid type: <found>, expected <expected>" for a generic value.
Error invalid_type(const json::Value& found, std::string_view expected);

}  // namespace velnora::records
