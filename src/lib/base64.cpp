#include "lib/base64.hpp"

#include <cassert>

namespace velnora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void base64_encode_in_place(std::string& text, std::size_t size) {
  assert(text.size() == base64_length(size));
  // The bytes lie behind the place of the text's first character by a third of their length,
  // and each group of three bytes is read before its four characters are written: the text,
  // written from the front, never reaches a byte not yet read.
  auto* out = reinterpret_cast<unsigned char*>(text.data());
  const unsigned char* in = out + (text.size() - size);
  const auto put = [&](unsigned group, int characters) {
    for (int i = 0; i < 4; ++i)
      *out++ = i < characters ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
  };
  for (std::size_t left = size / 3; left > 0; --left, in += 3)
    put(unsigned{in[0]} << 16 | unsigned{in[1]} << 8 | in[2], 4);
  if (size % 3 == 1) put(unsigned{in[0]} << 16, 2);
  if (size % 3 == 2) put(unsigned{in[0]} << 16 | unsigned{in[1]} << 8, 3);
}

}  // namespace velnora
