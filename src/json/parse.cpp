/*
 * Builds a generic Value from JSON text by recursive descent. parse owns the one TextReader, whose
 * position and nesting depth every level of read_value shares. read_value picks a branch by the
 * next character, and calls itself for elements and members. The first error is passed up
 * unchanged through all levels, and the partly built value is dropped.
 */
#include <string>
#include <utility>

#include "json/json.hpp"
#include "json/reader.hpp"

namespace velnora::json {
namespace {

Result<Value> read_value(TextReader& reader) {
  // Only peeks: each branch still finds its first character unread, which is why arrays and
  // objects call advance themselves.
  int c = reader.peek_past_whitespace();
  switch (c) {
    case -1:
      return reader.error_at_peek("EOF while parsing a value");
    case 'n':
      if (auto s = reader.read_literal("null"); !s) return s.error();
      return Value(nullptr);
    case 't':
      if (auto s = reader.read_literal("true"); !s) return s.error();
      return Value(true);
    case 'f':
      if (auto s = reader.read_literal("false"); !s) return s.error();
      return Value(false);
    case '"': {
      auto s = reader.read_string();
      if (!s) return s.error();
      return Value(std::move(*s));
    }
    case '[': {
      // Counted before any element is read, so the depth limit stops the recursion itself. Error
      // returns skip leave_nested, which is harmless because the reader is not used after a
      // failure.
      if (auto s = reader.enter_nested(); !s) return s.error();
      reader.advance();
      Value array = Value::array();
      for (bool first = true;; first = false) {
        auto more = reader.next_element(first);
        if (!more) return more.error();
        if (!*more) break;
        auto element = read_value(reader);
        if (!element) return element.error();
        array.get_ref<Value::array_t&>().push_back(std::move(*element));
      }
      if (auto s = reader.end_array(); !s) return s.error();
      reader.leave_nested();
      return array;
    }
    case '{': {
      if (auto s = reader.enter_nested(); !s) return s.error();
      reader.advance();
      Value object = Value::object();
      auto& members = object.get_ref<Value::object_t&>();
      for (bool first = true;; first = false) {
        auto key = reader.next_key(first);
        if (!key) return key.error();
        // An empty optional marks the end of the members; an empty key "" is still a member.
        if (!*key) break;
        if (auto s = reader.expect_colon(); !s) return s.error();
        auto member = read_value(reader);
        if (!member) return member.error();
        // A repeated key keeps its last value.
        members.insert_or_assign(std::move(**key), std::move(*member));
      }
      if (auto s = reader.end_object(); !s) return s.error();
      reader.leave_nested();
      return object;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = reader.read_number();
        if (!n) return n.error();
        // The alternative held selects Value's constructor, so an unsigned integer stays unsigned
        // and a double stays a double.
        return std::visit([](auto v) { return Value(v); }, n->value);
      }
      return reader.error_at_peek("expected value");
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  auto value = read_value(reader);
  if (!value) return value;
  // Without this check, "1 2" would be accepted as 1.
  if (auto s = reader.end_of_text(); !s) return s.error();
  return value;
}

}  // namespace velnora::json
