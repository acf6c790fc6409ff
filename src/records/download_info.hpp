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

  // Limits no real product comes near. Every part's events carry the product name and
  // the tag, and every part costs a transfer; beyond these the answer is refused as
  // unreadable, while it is read, so a hostile answer is never held whole.
  static constexpr std::size_t kMostParts = 4096;
  static constexpr std::size_t kLongestNameOrTag = 4096;  // bytes of UTF-8

  // Reads straight from the answer's text, members in document order.
  static Result<DownloadInfo> from_text(std::string_view text);

  bool operator==(const DownloadInfo&) const = default;
};

}  // namespace velnora
