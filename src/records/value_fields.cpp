/*
 * Checks a generic value against a list of field rules and hands back pointers to the matching
 * members. Arrays are matched by position, objects by key, and both stop at the first error. The
 * pointers refer into the caller's value and own nothing, so that value must outlive them.
 */
#include "records/value_fields.hpp"

#include <string>

#include "json/describe.hpp"

namespace velnora::records {
namespace {

bool has_kind(const json::Value& value, FieldKind kind) {
  return kind == FieldKind::Text ? value.is_string() : value.is_boolean();
}

std::string_view expected_kind(FieldKind kind) {
  return kind == FieldKind::Text ? "a string" : "a boolean";
}

}  // namespace

Error invalid_type(const json::Value& found, std::string_view expected) {
  std::string message = "invalid type: " + json::describe_value(found) + ", expected ";
  message += expected;
  return Error{std::move(message)};
}

Result<std::vector<const json::Value*>> read_fields(const json::Value& value,
                                                    std::string_view record_name,
                                                    std::span<const FieldRule> rules) {
  std::vector<const json::Value*> fields(rules.size(), nullptr);
  if (value.is_array()) {
    std::size_t required = 0;
    for (const auto& rule : rules) required += rule.required ? 1 : 0;
    std::size_t position = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (!rules[i].required) continue;
      if (position >= value.size()) {
        // For three required rules and an array of two, the third pass finds position 2 and
        // reports length 2, expected 3 elements.
        return Error{"invalid length " + std::to_string(position) + ", expected " +
                     std::string(record_name) + " with " + std::to_string(required) +
                     (required == 1 ? " element" : " elements")};
      }
      const json::Value& element = value[position++];
      if (!has_kind(element, rules[i].kind))
        return invalid_type(element, expected_kind(rules[i].kind));
      fields[i] = &element;
    }
    // Tested after the elements, so a wrong kind is reported before a surplus one.
    if (value.size() > required)
      return Error{"invalid length " + std::to_string(value.size()) +
                   ", expected fewer elements in array"};
    return fields;
  }
  if (value.is_object()) {
    // Members come in ascending byte order of their keys, each key once.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < rules.size(); ++i) {
        if (rules[i].key != key) continue;
        // Applies to optional fields too: a key present with a JSON null is a wrong kind, not an
        // absent field.
        if (!has_kind(member, rules[i].kind))
          return invalid_type(member, expected_kind(rules[i].kind));
        fields[i] = &member;
        break;
      }
    }
    // Runs once all members are seen, so a wrong kind wins over a missing field, and the first gap
    // in rule order is named.
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].required && fields[i] == nullptr)
        return Error{"missing field `" + std::string(rules[i].key) + "`"};
    }
    return fields;
  }
  return invalid_type(value, record_name);
}

}  // namespace velnora::records
