/*
 * Checks that the text is UTF-8, then walks it with one TextReader, from the top-level object
 * through the product map to the single records. Each function takes exactly one value, so the
 * reader stands right after it for its caller. Two kinds of failure are kept apart: a reader error
 * ends the whole read at once, while well-formed JSON of the wrong shape is still read to its end
 * and gives an empty library with `readable` false.
 */
#include "installer_context/library_reader.hpp"

#include <array>
#include <optional>
#include <unordered_set>

#include "installer_context/record_fields.hpp"
#include "json/json.hpp"
#include "json/reader.hpp"
#include "json/utf8.hpp"

namespace velnora {
namespace {

using json::TextReader;

// The index serves `fields` and `last` alike, so kNames and record_fields::of must keep the same
// order. -1 marks a member that is skipped.
int field_index(std::string_view name) {
  for (std::size_t i = 0; i < record_fields::kNames.size(); ++i)
    if (record_fields::kNames[i] == name) return static_cast<int>(i);
  return -1;
}

// Takes one record's value; nothing when it is not a valid InstalledProduct.
Result<std::optional<InstalledProduct>> read_record(TextReader& reader) {
  InstalledProduct product;
  // These point into `product`, so the strings are filled in place; `product` is moved out only
  // after the last write.
  auto fields = record_fields::of(product);
  int c = reader.peek_past_whitespace();
  if (c == '{') {
    if (auto s = reader.enter_nested(); !s) return s.error();
    reader.advance();
    // Per field: its last value was a text (1) or something else (2); unset (0).
    std::array<char, 9> last{};
    for (bool first = true;; first = false) {
      auto name = reader.next_key(first);
      if (!name) return name.error();
      if (!*name) break;
      if (auto s = reader.expect_colon(); !s) return s.error();
      int index = field_index(**name);
      if (index >= 0 && reader.peek_past_whitespace() == '"') {
        auto text = reader.read_string();
        if (!text) return text.error();
        *fields[index] = std::move(*text);
        // The last value decides: a field given as "a" and then 5 ends at 2 and spoils the record,
        // while 5 and then "a" ends at 1 and is valid.
        last[index] = 1;
      } else {
        if (auto s = reader.skip_value(); !s) return s.error();
        if (index >= 0) last[index] = 2;
      }
    }
    if (auto s = reader.end_object(); !s) return s.error();
    reader.leave_nested();
    for (char state : last)
      if (state != 1) return std::optional<InstalledProduct>();
    return std::optional<InstalledProduct>(std::move(product));
  }
  if (c == '[') {
    if (auto s = reader.enter_nested(); !s) return s.error();
    reader.advance();
    std::size_t count = 0;
    bool valid = true;
    for (bool first = true;; first = false) {
      auto more = reader.next_element(first);
      if (!more) return more.error();
      if (!*more) break;
      // An array gives the fields by position. A surplus element fails the count test first, so
      // `fields` is never indexed past its end; it is skipped like a non-text, and the rest is
      // still parsed for errors.
      if (count < fields.size() && reader.peek_past_whitespace() == '"') {
        auto text = reader.read_string();
        if (!text) return text.error();
        *fields[count] = std::move(*text);
      } else {
        if (auto s = reader.skip_value(); !s) return s.error();
        valid = false;
      }
      ++count;
    }
    if (auto s = reader.end_array(); !s) return s.error();
    reader.leave_nested();
    if (!valid || count != fields.size()) return std::optional<InstalledProduct>();
    return std::optional<InstalledProduct>(std::move(product));
  }
  if (auto s = reader.skip_value(); !s) return s.error();
  return std::optional<InstalledProduct>();
}

// Takes the value of `product_library` into `reading`.
Status read_product_map(TextReader& reader, LibraryReading& reading) {
  // A repeated `product_library` replaces the earlier one whole, its `readable` included: []
  // followed by {} ends as a readable, empty library.
  reading = LibraryReading{};
  if (reader.peek_past_whitespace() != '{') {
    reading.readable = false;
    return reader.skip_value();
  }
  if (auto s = reader.enter_nested(); !s) return s.error();
  reader.advance();
  // Keys whose last record is invalid; a later valid record under the key mends it.
  std::unordered_set<std::string> invalid;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return key.error();
    if (!*key) break;
    if (auto s = reader.expect_colon(); !s) return s.error();
    auto record = read_record(reader);
    if (!record) return std::move(record).error();
    std::string& product_key = **key;
    if (*record) {
      // Must come before the key is moved from in the next line.
      invalid.erase(product_key);
      reading.library.insert_or_assign(std::move(product_key), std::move(**record));
    } else {
      // The earlier valid record goes too, since the last one counts. With "a" valid and then "a":
      // 3, the key ends up in `invalid`.
      reading.library.erase(product_key);
      invalid.insert(std::move(product_key));
    }
  }
  if (auto s = reader.end_object(); !s) return s.error();
  reader.leave_nested();
  // One key still invalid at the end empties the whole library, so the valid records are not
  // passed off as all there is.
  if (!invalid.empty()) {
    reading.library.clear();
    reading.readable = false;
  }
  return {};
}

}  // namespace

Result<LibraryReading> read_library(std::string_view text) {
  // Skipping a value does not look into its strings, but the text as a whole must be
  // UTF-8; the generic reader then names the place.
  if (!json::is_valid_utf8(text)) {
    // Parsed only for its error; the plain message serves if the parser accepts the text.
    auto document = json::parse(text);
    return document ? make_error("invalid UTF-8") : std::move(document).error();
  }
  TextReader reader(text);
  LibraryReading reading;
  if (reader.peek_past_whitespace() != '{') {
    if (auto s = reader.skip_value(); !s) return s.error();
    // A top level such as [] is no error, only unreadable.
    reading.readable = false;
  } else {
    if (auto s = reader.enter_nested(); !s) return s.error();
    reader.advance();
    for (bool first = true;; first = false) {
      auto name = reader.next_key(first);
      if (!name) return name.error();
      if (!*name) break;
      if (auto s = reader.expect_colon(); !s) return s.error();
      if (**name == "product_library") {
        if (auto s = read_product_map(reader, reading); !s) return s.error();
      } else if (auto s = reader.skip_value(); !s) {
        return s.error();
      }
    }
    if (auto s = reader.end_object(); !s) return s.error();
    reader.leave_nested();
  }
  // Runs for both shapes of top level: anything left after the one value fails the read, even when
  // the library itself was read whole.
  if (auto s = reader.end_of_text(); !s) return s.error();
  return reading;
}

}  // namespace velnora
