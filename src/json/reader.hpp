#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace velnora::json {

// A number as read from text: whole numbers stay exact while they fit 64 bits.
struct Number {
  std::variant<std::uint64_t, std::int64_t, double> value;
};

// A cursor over one JSON text, with the primitive steps of a strict reader. Every error
// it makes carries " at line L column C" for the place it was found: "here" is the last
// byte taken (0 before the first), "at peek" the byte after it.
class TextReader {
 public:
  // Objects and arrays may nest this deep while read into values.
  static constexpr int kMaxDepth = 128;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips blanks, tabs, line feeds and carriage returns; the next byte or -1 at the end.
  int peek_past_whitespace();
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  }
  void advance() { ++index_; }
  std::size_t index() const { return index_; }

  Error error_here(std::string_view message) const;
  Error error_at_peek(std::string_view message) const;

  // At an opening quotation mark: the string's decoded text.
  Result<std::string> read_string();
  // The same into `out`, while its decoded text is at most `longest` bytes: false (with `out`
  // empty) when it is longer, the reader then past the closing quotation mark all the same.
  Result<bool> read_string_within(std::size_t longest, std::string& out);
  // At "-" or a digit: the number (a leading "-" is taken here too).
  Result<Number> read_number();
  // At "n", "t" or "f": takes the literal `word` (its first byte already matched).
  Status read_literal(std::string_view word);
  // Skips one well-formed value of any depth, without keeping it.
  Status skip_value();

  // The expected-kind error for the value that starts here, naming what was found; a
  // scalar is read first so the error points past it.
  Error invalid_type_here(std::string_view expected);

  // Member step, at the place after "{" or the previous member's value: the next key
  // (its colon not yet taken), or nothing when the object ends (its "}" not yet taken).
  Result<std::optional<std::string>> next_key(bool first);
  Status expect_colon();
  // Element step, after "[" or the previous element: false at "]" (not yet taken).
  Result<bool> next_element(bool first);
  // Closing steps; errors for what stands there instead.
  Status end_object();
  Status end_array();
  // Nothing but whitespace may follow a complete value.
  Status end_of_text();

  // Nesting bookkeeping for values read into memory.
  Status enter_nested();
  void leave_nested() { ++remaining_depth_; }

 private:
  Status finish_string_escape(std::string& out);
  Result<std::uint32_t> read_hex4();
  Status skip_string();
  Status skip_number();
  Result<double> read_float(bool positive, std::size_t digits_start);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kMaxDepth + 1;
};

}  // namespace velnora::json
