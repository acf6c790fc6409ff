#pragma once

#include <span>
#include <string>

namespace velnora {

// Standard Base64 (A-Z, a-z, 0-9, "+", "/"), padded with "=", no line breaks.
std::string base64_encode(std::span<const unsigned char> bytes);

}  // namespace velnora
