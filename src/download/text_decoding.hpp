#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnora::text {

// An encoding of the WHATWG Encoding Standard, by its canonical name ("UTF-8",
// "windows-1252", "Shift_JIS", ...).
struct Encoding {
  std::string_view name;
  bool operator==(const Encoding&) const = default;
};

// Whether `a` and `b` are equal once ASCII letters are taken in one case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Resolves a label the way browsers do: surrounding ASCII whitespace is dropped and
// case is ignored. Nothing when the label names no encoding.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, when the value is visible ASCII and
// a well-formed media type that has one.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// Decodes to UTF-8: a UTF-8 or UTF-16 byte-order mark wins over `encoding` and is
// dropped; malformed input becomes U+FFFD.
std::string decode(std::span<const unsigned char> bytes, Encoding encoding);

// The body of an answer as text: the label comes from the Content-Type's charset
// (none, or one naming no encoding, means UTF-8).
std::string decode_body(std::span<const unsigned char> bytes,
                        std::optional<std::string_view> content_type);

}  // namespace velnora::text
