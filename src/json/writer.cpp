/*
 * Turns a JSON value into text. The public functions each hand an empty string to write, which
 * appends to it and calls itself for nested values, so the call stack grows with their depth. A
 * negative indent passes through that recursion unchanged as the compact form, while a depth from
 * 0 up gives line breaks. Strings and keys both go through append_quoted.
 */
#include <cmath>
#include <string>

#include "json/describe.hpp"
#include "json/json.hpp"

namespace velnora::json {

// Doesn't check the text's UTF-8. plain_from marks the first byte not yet written: each escape
// first flushes the run before it, and the last run is flushed after the loop.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs between escapes are copied whole: most text has no escapes at all.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;  // everything else, UTF-8 included, as it is
    out.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out.push_back('"');
}

namespace {

// indent < 0: compact; otherwise the current depth of the two-blank indented form.
template <class Json>
void write(std::string& out, const Json& value, int indent) {
  auto newline = [&](int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.template get<std::uint64_t>());
      break;
    case Json::value_t::number_integer:
      out += std::to_string(value.template get<std::int64_t>());
      break;
    case Json::value_t::number_float: {
      double d = value.template get<double>();
      // Not a JSON number: written as null.
      out += std::isfinite(d) ? format_float(d) : "null";
      break;
    }
    case Json::value_t::string:
      append_quoted(out, value.template get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        if (indent >= 0) newline(indent + 1);
        write(out, element, indent >= 0 ? indent + 1 : -1);
        first = false;
      }
      // An empty array stays `[]`, as no line break came before. Otherwise the closing bracket
      // goes on its own line at the array's own depth, so `[1]` takes three lines with the `1` two
      // blanks in.
      if (!first && indent >= 0) newline(indent);
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // Members come out in the order the container iterates them; nothing is sorted here.
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        if (indent >= 0) newline(indent + 1);
        append_quoted(out, key);
        out += indent >= 0 ? ": " : ":";
        write(out, member, indent >= 0 ? indent + 1 : -1);
        first = false;
      }
      if (!first && indent >= 0) newline(indent);
      out.push_back('}');
      break;
    }
    default:
      out += "null";
      break;  // binary and discarded values never arise here
  }
}

}  // namespace

std::string write_compact(const Value& value) {
  std::string out;
  write(out, value, -1);
  return out;
}

std::string write_compact(const OrderedValue& value) {
  std::string out;
  write(out, value, -1);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  // Starting at 0 puts the outermost brackets at the margin and their content two blanks in.
  write(out, value, 0);
  return out;
}

std::string write_pretty(const OrderedValue& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace velnora::json
