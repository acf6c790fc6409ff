/*
 * Turns numbers, strings and generic JSON values into the short phrases that error messages show.
 * describe_value picks the wording by the value's type and wraps numbers in a Number for
 * describe_number, so both give a number the same text. Floating-point numbers go on to
 * format_float and strings to debug_quote. The functions share no state and can be called in any
 * order.
 */
#include "json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace velnora::json {

std::string format_float(double value) {
  std::string out;
  // The sign bit, unlike a comparison with zero, also catches -0.0, which comes out as "-0.0".
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) return out + "0.0";
  if (!std::isfinite(value)) return out + "inf";
  // Shortest digits first ("d.ddde+x"), then laid out by the size of the exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = std::stoi(std::string(sci.substr(e + 1)));
  int length = static_cast<int>(digits.size());
  // 1500.0 arrives as "1.5e+03": digits "15", exp10 3, so k is 2 and kk is 4, and two zeros and
  // ".0" are appended. For 12.5, k is -1 and kk is 2, so the point goes after two digits.
  int k = exp10 - (length - 1);  // value = digits * 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    // Here kk is below the digit count, since k is negative, so at least one digit follows the
    // point.
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00015 has kk -3, hence three zeros before "15"; 0.000001 has kk -5 and takes the exponent
    // form, "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        // Continues the loop, not the switch, so the shared tail below never sees an escaped
        // character.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned code = c;
    bool control = c < 0x20 || c == 0x7F;
    // C1 control characters, U+0080 to U+009F, arrive as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        control = true;
        code = next;
        ++i;
      }
    }
    if (control) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", code);
      out += buf;
    } else {
      // Bytes of other multi-byte characters pass one at a time, so C2 A9 stays intact.
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string describe_number(const Number& number) {
  if (const auto* u = std::get_if<std::uint64_t>(&number.value))
    return "integer `" + std::to_string(*u) + "`";
  if (const auto* i = std::get_if<std::int64_t>(&number.value))
    return "integer `" + std::to_string(*i) + "`";
  return "floating point `" + format_float(std::get<double>(number.value)) + "`";
}

std::string describe_value(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "unit value";
    case Value::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return describe_number(Number{value.get<std::uint64_t>()});
    case Value::value_t::number_integer:
      return describe_number(Number{value.get<std::int64_t>()});
    case Value::value_t::number_float:
      return describe_number(Number{value.get<double>()});
    case Value::value_t::string:
      // Borrows the stored string instead of copying it.
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    default:
      return "unit value";
  }
}

}  // namespace velnora::json
