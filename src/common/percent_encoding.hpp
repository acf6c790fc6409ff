#pragma once

#include <string>

namespace velnora {

// Appends `byte` as "%" and two upper-case hex digits, the form addresses use.
inline void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace velnora
