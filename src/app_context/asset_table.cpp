/*
 * Looks up embedded files by URL path and unpacks them on request. The table's perfect hash leads
 * to one candidate entry, whose brotli stream is decoded piece by piece into a new vector. Hash
 * sources for a page come from a second map of the same kind. Nothing here writes to the table or
 * keeps state between calls.
 */
#include "app_context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace velnora::assets {

std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // No instance means it could not be allocated; the caller sees the same empty answer as for a
  // damaged stream.
  if (!decoder) return std::nullopt;

  std::vector<unsigned char> plain;
  // The compressed size is only a first guess; the vector grows past it as output arrives.
  plain.reserve(stream.size());
  // The stream goes through a fixed input window and the output through a fixed buffer, so
  // memory beyond the result stays bounded whatever the file.
  std::array<unsigned char, 4096> in{};
  std::array<unsigned char, 4096> out{};
  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in.data();

  for (;;) {
    // Refilled only once the decoder has used up the window, so unread input is not overwritten. A
    // 10000-byte stream goes in as 4096, 4096 and 1808 bytes.
    if (avail_in == 0 && consumed < stream.size()) {
      avail_in = std::min(in.size(), stream.size() - consumed);
      std::copy_n(stream.data() + consumed, avail_in, in.data());
      consumed += avail_in;
      next_in = in.data();
    }
    std::size_t avail_out = out.size();
    std::uint8_t* next_out = out.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    plain.insert(plain.end(), out.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one clean stream.
        if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      // An empty stream also ends here, on the first pass.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<unsigned char>> get_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = table.assets.find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::vector<CspHash> csp_hashes(const AssetTable& table, std::string_view key) {
  // Only the kind and the view are copied; the texts still point into the table's data.
  std::vector<CspHash> hashes(table.global_csp.begin(), table.global_csp.end());
  if (const PageCspHashes* page = table.page_csp.find(key))
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace velnora::assets
