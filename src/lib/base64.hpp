#pragma once

#include <cstddef>
#include <string>

namespace velnora {

// The length of the Base64 text of `size` bytes.
constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

// Standard Base64 (A-Z, a-z, 0-9, "+", "/"), padded with "=", no line breaks, encoded in place:
// `text` is base64_length(size) long and holds the `size` bytes at its end; afterwards it holds
// their Base64 text. A file can so be read straight into its answer, with no second buffer.
void base64_encode_in_place(std::string& text, std::size_t size);

}  // namespace velnora
