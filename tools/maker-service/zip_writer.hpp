#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velnora::maker {

// Compression methods the maker's archives use (numbers of the ZIP format).
enum class Method : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93, xz = 95 };

// Builds a ZIP archive in memory: a local header and the data of each entry in order,
// then the central directory. Enough for the maker's parts (no ZIP64).
class ZipWriter {
 public:
  // A folder entry: `name` ends with "/".
  void add_folder(std::string name);
  Status add_file(std::string name, std::string_view data, Method method = Method::deflate);
  // A Zstandard entry whose frame declares a window of 2^`window_log` bytes whatever its
  // size, as data compressed without its size known does.
  Status add_zstd_file(std::string name, std::string_view data, int window_log);
  // An XZ entry whose block declares a dictionary of `dictionary` bytes whatever its size.
  Status add_xz_file(std::string name, std::string_view data, std::uint32_t dictionary);
  // An entry whose data is already packed with `method` (its CRC-32 and size given as they
  // are); `flags` go beside the general-purpose flag for UTF-8 names.
  void add_packed(std::string name, std::uint16_t method, std::uint32_t crc,
                  std::string_view compressed, std::uint32_t size, std::uint16_t flags = 0);
  // The finished archive; the writer is empty afterwards.
  std::string finish();

 private:
  struct Central {
    std::string name;
    std::uint16_t method;
    std::uint16_t flags;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    std::uint32_t size;
    std::uint32_t offset;
  };

  std::string out_;
  std::vector<Central> entries_;
};

// `data` packed as an XZ stream with preset 1's small dictionary, its block declaring a dictionary
// of `dictionary` bytes.
Result<std::string> xz_with_dictionary(std::string_view data, std::uint32_t dictionary);

// Rewrites the header of block `block` (counted from 0) of the XZ stream `packed` to declare a
// dictionary of `dictionary` bytes (as the format rounds it up). The header keeps its size, so the
// stream stays whole, and a larger dictionary decodes what a smaller one packed; a decoder still
// fills the one declared as far as the data reaches.
Status declare_xz_dictionary(std::string& packed, int block, std::uint32_t dictionary);

}  // namespace velnora::maker
