/*
 * Parses a product's download information from JSON text, given either as an object with named
 * members or as an array in fixed order. The entry point looks at the first bracket and picks the
 * matching reader; both pass a field's index to one dispatcher, which chooses the text, list or
 * number reader and the limit. One forward-moving TextReader is shared by all of them, so each
 * step must leave it just behind what it consumed. The first error ends the parse and the partly
 * filled record is dropped.
 */
#include "records/download_info.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <string>
#include <utility>

#include "json/describe.hpp"
#include "json/reader.hpp"

namespace velnora {

using json::TextReader;

namespace {

// Used in two messages: for a text that starts with neither bracket, and for an array that is too
// short.
constexpr std::string_view kName = "struct DownloadInfo";

// Field order: the array form's order and the order of the missing-field check.
constexpr std::array<std::string_view, 10> kKeys{
    "message",        "urls", "file_name", "product_name", "product_key",
    "download_count", "tag",  "specs",     "description",  "release_date"};

// A text field: what its limit error calls it, and its limit.
struct TextField {
  // Carries its own verb, since it begins the sentence: "the tag is" with 4096 gives "the tag is
  // longer than 4096 bytes".
  std::string_view called;
  std::size_t longest;
};

// The first character is checked before the string is read, so that an early end, a wrong type and
// an overlong text each get their own message. A null is a wrong type here, not an empty text.
Status read_text(TextReader& reader, std::string& out, TextField field) {
  int c = reader.peek_past_whitespace();
  if (c < 0) return reader.error_at_peek("EOF while parsing a value");
  if (c != '"') return reader.invalid_type_here("a string");
  // Two failures are kept apart: an error from the reader is passed on as it is, while a false
  // answer means the limit was passed and is worded below.
  auto fits = reader.read_string_within(field.longest, out);
  if (!fits) return fits.error();
  if (*fits) return {};
  return reader.error_here(std::string(field.called) + " longer than " +
                           std::to_string(field.longest) + " bytes");
}

Status read_list(TextReader& reader, std::vector<std::string>& out) {
  int c = reader.peek_past_whitespace();
  if (c < 0) return reader.error_at_peek("EOF while parsing a value");
  if (c != '[') return reader.invalid_type_here("a sequence");
  reader.advance();
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return more.error();
    if (!*more) break;
    // Checked once another element is known to follow and before it is read: 4096 addresses pass,
    // and the 4097th is refused without its text being stored.
    if (out.size() == DownloadInfo::kMostParts)
      return reader.error_at_peek("the download information lists more than " +
                                  std::to_string(DownloadInfo::kMostParts) + " part addresses");
    // The entry is added first and filled in place. After a failure it stays in the list, which
    // does no harm because the callers give up the whole record.
    if (auto s = read_text(reader, out.emplace_back(),
                           {"a part address is", DownloadInfo::kLongestAddress});
        !s)
      return s;
  }
  return reader.end_array();
}

Status read_u32(TextReader& reader, std::uint32_t& out) {
  int c = reader.peek_past_whitespace();
  if (c < 0) return reader.error_at_peek("EOF while parsing a value");
  // A minus sign is let through so that a negative number is read in full and refused below as a
  // number, not as some other type.
  if (c != '-' && (c < '0' || c > '9')) return reader.invalid_type_here("u32");
  auto number = reader.read_number();
  if (!number) return number.error();
  const auto* whole = std::get_if<std::uint64_t>(&number->value);
  // 4294967295 is the largest value stored. 4294967296 still arrives as a 64-bit whole number, but
  // fails here and is reported as an invalid value.
  if (whole != nullptr && *whole <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(*whole);
    return {};
  }
  // Whole numbers out of range are wrong values; a fraction or exponent is a wrong type.
  std::string verdict =
      std::holds_alternative<double>(number->value) ? "invalid type: " : "invalid value: ";
  return reader.error_here(verdict + json::describe_number(*number) + ", expected u32");
}

// The case numbers are positions in kKeys, and the default stands for the last, 9. Reordering or
// extending kKeys means changing this switch too, or values land in the wrong members.
Status read_field(TextReader& reader, std::size_t field, DownloadInfo& info) {
  constexpr std::size_t kLabel = DownloadInfo::kLongestLabel;
  constexpr std::size_t kProse = DownloadInfo::kLongestProse;
  switch (field) {
    case 0:
      return read_text(reader, info.message, {"the message is", kProse});
    case 1:
      return read_list(reader, info.urls);
    case 2:
      return read_text(reader, info.file_name, {"the file name is", kLabel});
    case 3:
      return read_text(reader, info.product_name, {"the product name is", kLabel});
    case 4:
      return read_text(reader, info.product_key, {"the product key is", kLabel});
    case 5:
      return read_u32(reader, info.download_count);
    case 6:
      return read_text(reader, info.tag, {"the tag is", kLabel});
    case 7:
      return read_text(reader, info.specs, {"the specs are", kProse});
    case 8:
      return read_text(reader, info.description, {"the description is", kProse});
    default:
      return read_text(reader, info.release_date, {"the release date is", kLabel});
  }
}

// A record-level error (duplicate, missing field, length) is placed after the reader has
// taken the closing bracket that stands next, if one does.
Error after_closing(TextReader& reader, char closing, const std::string& message) {
  // What stands next only decides where the error is placed; the message is returned whatever is
  // found.
  int c = reader.peek_past_whitespace();
  if (c == closing) {
    reader.advance();
  } else if (closing == ']' && c == ',') {
    reader.advance();
    reader.peek_past_whitespace();
  }
  return reader.error_here(message);
}

// Members may come in any order; `seen` records which known ones have been met, by their index in
// kKeys.
Result<DownloadInfo> read_object(TextReader& reader) {
  DownloadInfo info;
  std::bitset<kKeys.size()> seen;
  for (bool first = true;; first = false) {
    auto key = reader.next_key(first);
    if (!key) return key.error();
    if (!*key) break;
    std::size_t field = 0;
    while (field < kKeys.size() && kKeys[field] != **key) ++field;
    // Only known names are checked for repeats, before the value is read; an unknown name may
    // occur more than once.
    if (field < kKeys.size() && seen[field])
      return after_closing(reader, '}', "duplicate field `" + **key + "`");
    if (auto s = reader.expect_colon(); !s) return s.error();
    if (field == kKeys.size()) {
      // Unknown members are skipped, but must still be well-formed.
      if (auto s = reader.skip_value(); !s) return s.error();
      continue;
    }
    seen[field] = true;
    if (auto s = read_field(reader, field, info); !s) return s.error();
  }
  // Goes by kKeys and not by the text, so the first absent name in that order is reported: an
  // object holding only "tag" fails for "message".
  for (std::size_t field = 0; field < kKeys.size(); ++field) {
    if (!seen[field])
      return after_closing(reader, '}', "missing field `" + std::string(kKeys[field]) + "`");
  }
  if (auto s = reader.end_object(); !s) return s.error();
  return info;
}

// The position alone says which field an element is, so none can be left out. An array of three
// elements fails with "invalid length 3, expected struct DownloadInfo with 10 elements".
Result<DownloadInfo> read_array(TextReader& reader) {
  DownloadInfo info;
  for (std::size_t field = 0; field < kKeys.size(); ++field) {
    auto more = reader.next_element(field == 0);
    if (!more) return more.error();
    if (!*more) {
      return after_closing(reader, ']',
                           "invalid length " + std::to_string(field) + ", expected " +
                               std::string(kName) + " with " + std::to_string(kKeys.size()) +
                               " elements");
    }
    if (auto s = read_field(reader, field, info); !s) return s.error();
  }
  // No eleventh element is asked for; whatever follows the tenth is left to this call to judge.
  if (auto s = reader.end_array(); !s) return s.error();
  return info;
}

}  // namespace

Result<DownloadInfo> DownloadInfo::from_text(std::string_view text) {
  TextReader reader(text);
  int c = reader.peek_past_whitespace();
  if (c < 0) return reader.error_at_peek("EOF while parsing a value");
  if (c != '{' && c != '[') return reader.invalid_type_here(kName);
  // Both readers start inside the bracket, so it is taken here; `c` still tells which one it was.
  reader.advance();
  auto info = c == '{' ? read_object(reader) : read_array(reader);
  if (!info) return info;
  // Checked only after a complete record, so an error inside the record is reported first.
  if (auto s = reader.end_of_text(); !s) return s.error();
  return info;
}

}  // namespace velnora
