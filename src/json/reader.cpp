/*
 * Reads one JSON text through a cursor, index_, which the steps share and move forward. A caller
 * walks a container itself: next_key, expect_colon, the member's value and at last end_object, or
 * next_element, the value and end_array. Values that aren't wanted go through skip_value, which
 * checks their form without decoding them. Errors take their position from index_ at the moment of
 * failure, so whether a byte is taken before or after a test decides the column reported.
 */
#include "json/reader.hpp"

#include <charconv>
#include <climits>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "json/describe.hpp"
#include "json/utf8.hpp"

namespace velnora::json {
namespace {

// Takes an int so that the -1 of peek() counts as no digit, which lets the digit loops stop at the
// end of the text without a bounds check.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a plain run inside a string: quotation mark, backslash, control characters.
bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

int TextReader::peek_past_whitespace() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would come back as -1 and
    // look like the end of the text.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

namespace {

std::string place(std::string_view text, std::string_view message, std::size_t at) {
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(at - line_start);
  return out;
}

}  // namespace

Error TextReader::error_here(std::string_view message) const {
  return Error{place(text_, message, index_)};
}

Error TextReader::error_at_peek(std::string_view message) const {
  return Error{place(text_, message, index_ < text_.size() ? index_ + 1 : text_.size())};
}

Result<std::uint32_t> TextReader::read_hex4() {
  // Relies on index_ not being past the end, as the unsigned subtraction would wrap. With fewer
  // than four bytes left the cursor goes to the end first, so that the error names the end of the
  // text.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return error_here(kEofString);
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(static_cast<unsigned char>(text_[index_++]));
    // Named at the column of the first digit that is not one.
    if (h < 0) return error_here("invalid escape");
    n = (n << 4) | static_cast<std::uint32_t>(h);
  }
  return n;
}

// After the backslash of an escape.
Status TextReader::finish_string_escape(std::string& out) {
  if (index_ >= text_.size()) return error_here(kEofString);
  char c = text_[index_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return error_here("invalid escape");
  }
  auto first = read_hex4();
  if (!first) return first.error();
  std::uint32_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char want : {'\\', 'u'}) {
    if (index_ >= text_.size()) return error_here(kEofString);
    char got = text_[index_++];
    if (got != want) return error_here("unexpected end of hex escape");
  }
  auto second = read_hex4();
  if (!second) return second.error();
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here("lone leading surrogate in hex escape");
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Result<std::string> TextReader::read_string() {
  std::string out;
  if (auto fits = read_string_within(SIZE_MAX, out); !fits) return fits.error();
  return out;
}

// Alternates between copying a plain run and decoding the escape that ends it, until the closing
// quotation mark. While fits is true, each round starts with at most `longest` bytes in `out`. On
// an error `out` may still hold the part decoded so far.
Result<bool> TextReader::read_string_within(std::size_t longest, std::string& out) {
  ++index_;  // the opening quotation mark
  out.clear();
  bool fits = true;
  // Past `longest` bytes the rest is only checked, never kept.
  const auto drop = [&] {
    fits = false;
    // Swapping with a temporary frees the buffer, where clear() would keep its capacity.
    std::string().swap(out);
  };
  for (std::size_t start = index_;; start = index_) {
    while (index_ < text_.size() && !ends_plain_run(static_cast<unsigned char>(text_[index_])))
      ++index_;
    if (index_ == text_.size()) return error_here(kEofString);
    // Tested before the copy; the subtraction can't wrap, since out.size() is at most `longest`
    // whenever fits holds. With a limit of 5 and 3 bytes kept, a run of 3 is more than the 2 left
    // and drops the text.
    if (fits && index_ - start > longest - out.size()) drop();
    if (fits) out.append(text_.substr(start, index_ - start));
    const char c = text_[index_++];
    if (c == '"') break;
    if (c != '\\') return error_here(kControl);
    // Decoded even after the text was dropped, because the escape's form and its surrogate pair
    // still have to be checked; what it appended is then thrown away.
    if (auto escaped = finish_string_escape(out); !escaped) return escaped.error();
    if (!fits)
      out.clear();
    else if (out.size() > longest)
      drop();
  }
  if (fits && !is_valid_utf8(out)) return error_here("invalid unicode code point");
  return fits;
}

Status TextReader::skip_string() {
  ++index_;  // the opening quotation mark
  while (true) {
    while (index_ < text_.size() && !ends_plain_run(static_cast<unsigned char>(text_[index_])))
      ++index_;
    if (index_ == text_.size()) return error_here(kEofString);
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c != '\\') return error_here(kControl);
    ++index_;
    // A skipped string's escapes need only be well-formed, surrogates are not paired up.
    if (index_ >= text_.size()) return error_here(kEofString);
    switch (text_[index_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u':
        if (auto hex = read_hex4(); !hex) return hex.error();
        break;
      default:
        return error_here("invalid escape");
    }
  }
}

// `word` must not be empty, as its first byte is taken unseen. What follows the word isn't looked
// at: for `nullx` this succeeds and the `x` is left to the next step.
Status TextReader::read_literal(std::string_view word) {
  ++index_;  // the first letter, already matched
  for (char want : word.substr(1)) {
    if (index_ >= text_.size()) return error_here(kEofValue);
    if (text_[index_++] != want) return error_here("expected ident");
  }
  return {};
}

// The digits (and "." / exponent) starting at digits_start, as a correctly rounded double.
Result<double> TextReader::read_float(bool positive, std::size_t digits_start) {
  // Fraction.
  if (peek() == '.') {
    ++index_;
    std::size_t first = index_;
    while (is_digit(peek())) ++index_;
    if (index_ == first) return error_at_peek(peek() < 0 ? kEofValue : kInvalidNumber);
  }
  // Exponent, whose size is tracked to tell an overflow from an underflow.
  long long exponent = 0;
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    bool negative_exponent = false;
    if (peek() == '+' || peek() == '-') negative_exponent = text_[index_++] == '-';
    if (index_ >= text_.size()) return error_here(kEofValue);
    if (!is_digit(peek())) {
      ++index_;
      return error_here(kInvalidNumber);
    }
    bool huge = false;
    while (is_digit(peek())) {
      int digit = text_[index_++] - '0';
      // Keeps exponent within an int: 2147483647 passes, while a final 8 lowers the bound to
      // 214748363, less than the 214748364 read so far, and makes it huge. The loop runs on to
      // take the remaining digits.
      if (!huge && exponent > (INT_MAX - digit) / 10) {
        huge = true;
        // A huge exponent of a non-zero number overflows at once; otherwise it is zero.
        bool zero = true;
        // The digits before the `e` decide: `0e9999999999` is zero, `1e9999999999` is out of
        // range, and `1e-9999999999` becomes zero.
        for (std::size_t i = digits_start; i < index_; ++i) {
          char d = text_[i];
          if (d == 'e' || d == 'E') break;
          if (d >= '1' && d <= '9') zero = false;
        }
        if (!zero && !negative_exponent) return error_here(kOutOfRange);
      }
      if (!huge) exponent = exponent * 10 + digit;
    }
    if (huge) return positive ? 0.0 : -0.0;
    if (negative_exponent) exponent = -exponent;
  }
  std::string_view digits = text_.substr(digits_start, index_ - digits_start);
  double value = 0;
  // from_chars reports a result too large and one too small with the same code, so the two are
  // told apart below by their decimal magnitude.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude: digits before the point (leading zeros dropped) plus the exponent.
    long long magnitude = exponent;
    bool seen_nonzero = false;
    for (char d : digits) {
      if (d == '.' || d == 'e' || d == 'E') break;
      if (d != '0') seen_nonzero = true;
      if (seen_nonzero) ++magnitude;
    }
    if (!seen_nonzero) {
      // 0.000ddd: count the zeros after the point.
      std::size_t point = digits.find('.');
      if (point != std::string_view::npos) {
        for (std::size_t i = point + 1; i < digits.size() && digits[i] == '0'; ++i) --magnitude;
      }
    }
    // The sign is enough, as the limits of a double lie far from 1 on both sides. `1e400` gives
    // 401 and `0.001e400` gives 400 - 2 = 398, both refused; `1e-400` gives -399 and becomes zero.
    if (magnitude > 0) return error_here(kOutOfRange);
    value = 0.0;
  } else if (ec != std::errc()) {
    return error_here(kInvalidNumber);
  }
  return positive ? value : -value;
}

// Builds a whole number digit by digit and turns to read_float when a point, an exponent or a size
// beyond 64 bits shows. read_float parses again from digits_start, so the partial significand is
// then dropped.
Result<Number> TextReader::read_number() {
  bool positive = true;
  if (peek() == '-') {
    positive = false;
    ++index_;
  }
  std::size_t digits_start = index_;
  if (index_ >= text_.size()) return error_here(kEofValue);
  char first = text_[index_++];
  std::uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return error_at_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
      // Asks before multiplying whether the next digit still fits. After 1844674407370955161, a 5
      // gives the largest 64-bit value and passes; a 6 lowers the bound to 1844674407370955160 and
      // doesn't.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        // Too long for 64 bits: read on as a floating-point number.
        while (is_digit(peek())) ++index_;
        auto f = read_float(positive, digits_start);
        if (!f) return f.error();
        return Number{*f};
      }
      significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return error_here(kInvalidNumber);
  }
  if (peek() == '.' || peek() == 'e' || peek() == 'E') {
    auto f = read_float(positive, digits_start);
    if (!f) return f.error();
    return Number{*f};
  }
  if (positive) return Number{significand};
  // Minus zero, and negatives below the 64-bit range, become floating point.
  if (significand == 0) return Number{-0.0};
  // The limit is 2^63, one more than the largest int64_t, because the lowest int64_t has that
  // size: -9223372036854775808 stays whole, -9223372036854775809 becomes a double.
  if (significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
    return Number{-static_cast<double>(significand)};
  // Unsigned subtraction wraps, 5 becoming 2^64 - 5, which the cast turns into -5; this also
  // covers 2^63, which no positive int64_t could hold for negating.
  return Number{static_cast<std::int64_t>(0 - significand)};
}

// Checks the grammar without working out a value, so a number too large for a double, such as
// `1e400`, passes here.
Status TextReader::skip_number() {
  if (peek() == '-') ++index_;
  int first = peek();
  if (first >= 0) ++index_;
  if (first == '0') {
    if (is_digit(peek())) return error_at_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++index_;
  } else {
    return error_here(kInvalidNumber);
  }
  if (peek() == '.') {
    ++index_;
    std::size_t start = index_;
    while (is_digit(peek())) ++index_;
    if (index_ == start) return error_at_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    ++index_;
    if (peek() == '+' || peek() == '-') ++index_;
    int d = peek();
    if (d >= 0) ++index_;
    if (!is_digit(d)) return error_here(kInvalidNumber);
    while (is_digit(peek())) ++index_;
  }
  return {};
}

// Each round of the outer loop takes one scalar or one opening bracket; the inner loop then takes
// closings and a comma, and in an object the next key and colon follow. For `[1,{"a":2}]` the
// rounds take `[`, then `1` and its comma, then `{` with its key, then `2`, after which both
// brackets close and the stack is empty. The depth limit of enter_nested plays no part.
Status TextReader::skip_value() {
  // Open arrays and objects as a stack of their opening bytes, so depth costs no recursion.
  std::vector<char> open;
  while (true) {
    int c = peek_past_whitespace();
    if (c < 0) return error_at_peek(kEofValue);
    bool opened = false;
    switch (c) {
      case 'n':
        if (auto s = read_literal("null"); !s) return s;
        break;
      case 't':
        if (auto s = read_literal("true"); !s) return s;
        break;
      case 'f':
        if (auto s = read_literal("false"); !s) return s;
        break;
      case '"':
        if (auto s = skip_string(); !s) return s;
        break;
      case '[':
      case '{':
        open.push_back(static_cast<char>(c));
        ++index_;
        opened = true;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto s = skip_number(); !s) return s;
          break;
        }
        return error_at_peek("expected value");
    }
    if (open.empty()) return {};
    // After a value (or just inside a fresh opening): close what ends here, then find
    // the place where the next value starts.
    bool accept_comma = !opened;
    while (true) {
      char frame = open.back();
      int next = peek_past_whitespace();
      if (next == ',' && accept_comma) {
        ++index_;
        break;
      }
      if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
        ++index_;
        open.pop_back();
        if (open.empty()) return {};
        // The container just closed is itself a value of its parent, so a comma may follow it.
        accept_comma = true;
        continue;
      }
      if (next < 0)
        return error_at_peek(frame == '[' ? "EOF while parsing a list"
                                          : "EOF while parsing an object");
      // Two values with no comma between them end here; just inside an opening, the byte is left
      // for the first value or key.
      if (accept_comma)
        return error_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (open.back() == '{') {
      int q = peek_past_whitespace();
      if (q < 0) return error_at_peek("EOF while parsing an object");
      if (q != '"') return error_at_peek("key must be a string");
      if (auto s = skip_string(); !s) return s;
      if (auto s = expect_colon(); !s) return s;
    }
  }
}

Error TextReader::invalid_type_here(std::string_view expected) {
  std::string found;
  int c = peek();
  switch (c) {
    case 'n':
      if (auto s = read_literal("null"); !s) return s.error();
      found = "null";
      break;
    case 't':
      if (auto s = read_literal("true"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      if (auto s = read_literal("false"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '"': {
      auto s = read_string();
      if (!s) return s.error();
      found = "string " + debug_quote(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_number();
        if (!n) return n.error();
        found = describe_number(*n);
        break;
      }
      return error_at_peek("expected value");
  }
  std::string message = "invalid type: " + found + ", expected ";
  message += expected;
  return error_here(message);
}

// An empty optional means the end of the object and differs from a present but empty key. `first`
// must be false from the second member on, which makes the comma required.
Result<std::optional<std::string>> TextReader::next_key(bool first) {
  int c = peek_past_whitespace();
  if (c == '}') return std::optional<std::string>();
  if (c < 0) return error_at_peek("EOF while parsing an object");
  if (!first) {
    if (c != ',') return error_at_peek("expected `,` or `}`");
    ++index_;
    c = peek_past_whitespace();
  }
  if (c == '"') {
    auto key = read_string();
    if (!key) return key.error();
    return std::optional<std::string>(std::move(*key));
  }
  // Reached only after a comma, since a `}` without one has returned above.
  if (c == '}') return error_at_peek("trailing comma");
  if (c < 0) return error_at_peek(kEofValue);
  return error_at_peek("key must be a string");
}

Status TextReader::expect_colon() {
  int c = peek_past_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  return error_at_peek(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// On true the cursor stands on the element's first byte, with whitespace and any comma already
// taken.
Result<bool> TextReader::next_element(bool first) {
  int c = peek_past_whitespace();
  if (c == ']') return false;
  if (c < 0) return error_at_peek("EOF while parsing a list");
  if (!first) {
    if (c != ',') return error_at_peek("expected `,` or `]`");
    ++index_;
    c = peek_past_whitespace();
  }
  if (c == ']') return error_at_peek("trailing comma");
  if (c < 0) return error_at_peek(kEofValue);
  return true;
}

Status TextReader::end_object() {
  int c = peek_past_whitespace();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c < 0) return error_at_peek("EOF while parsing an object");
  return error_at_peek(c == ',' ? "trailing comma" : "trailing characters");
}

Status TextReader::end_array() {
  int c = peek_past_whitespace();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c < 0) return error_at_peek("EOF while parsing a list");
  // Looks beyond the comma to tell `[1,]` from `[1,2]` where the caller stopped after one element;
  // in the second case the error stands at the `2`.
  if (c == ',') {
    ++index_;
    if (peek_past_whitespace() == ']') return error_at_peek("trailing comma");
  }
  return error_at_peek("trailing characters");
}

Status TextReader::end_of_text() {
  if (peek_past_whitespace() >= 0) return error_at_peek("trailing characters");
  return {};
}

Status TextReader::enter_nested() {
  // remaining_depth_ starts at kMaxDepth + 1, so the 128th nested entry leaves 1 and passes, and
  // the 129th reaches 0 and fails. Each successful entry needs one leave_nested when its container
  // ends, or siblings would use up the depth.
  if (--remaining_depth_ == 0) return error_at_peek("recursion limit exceeded");
  return {};
}

}  // namespace velnora::json
