#pragma once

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

  // Reads straight from the answer's text, members in document order.
  static Result<DownloadInfo> from_text(std::string_view text);

  bool operator==(const DownloadInfo&) const = default;
};

}  // namespace velnora
