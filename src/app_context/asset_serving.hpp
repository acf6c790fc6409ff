#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/asset_table.hpp"
#include "common/result.hpp"

namespace velnora::assets {

// One answer to a page request of the application's own origin. No content-security-policy
// header goes with it: the application configures none.
struct ServedAsset {
  std::string key;  // the entry that answered, e.g. "/index.html" for a route path
  std::string content_type;
  std::vector<unsigned char> body;
};

// Answers a request path (query and fragment allowed) from the table: the path itself, then
// path + ".html", path + "/index.html", then "/index.html". Fails only when even
// "/index.html" is missing.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The type the content's own signature shows, or empty when it shows none.
std::string_view sniff_content_type(std::span<const unsigned char> bytes);

// The type of a request path's last extension; "text/html" for unknown ones.
std::string_view content_type_of_extension(std::string_view path);

// Percent-decodes `text`; bytes that do not form UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace velnora::assets
