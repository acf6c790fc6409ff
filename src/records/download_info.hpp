#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velnora {

// The download-information service's answer for one product.
struct DownloadInfo {
  std::string message;
  std::vector<std::string> urls;
  std::string file_name;
  std::string product_name;
  std::string product_key;
  std::uint32_t download_count = 0;
  std::string tag;
  std::string specs;
  std::string description;
  std::string release_date;

  // Limits no real product comes near. Every part costs a transfer, every part's events
  // carry the product name and the tag, and the library keeps the texts for good (each
  // later read of it carries them); beyond these the answer is refused as unreadable,
  // while it is read, so a hostile answer is never held whole. Texts in bytes of UTF-8.
  static constexpr std::size_t kMostParts = 4096;
  // The product key, the file name, the product name, the tag and the release date.
  static constexpr std::size_t kLongestLabel = 4096;
  static constexpr std::size_t kLongestAddress = 8192;  // each part's
  // The message, the specs and the description.
  static constexpr std::size_t kLongestProse = 65536;

  // Reads straight from the answer's text, members in document order.
  static Result<DownloadInfo> from_text(std::string_view text);

  bool operator==(const DownloadInfo&) const = default;
};

}  // namespace velnora
