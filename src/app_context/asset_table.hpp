#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app_context/perfect_hash.hpp"

namespace velnora::assets {

// One embedded file: its URL path ("/index.html") and one complete brotli stream of its bytes.
struct AssetEntry {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

enum class CspKind { script, style };

// A content-security hash source, e.g. "'sha256-...'".
struct CspHash {
  CspKind kind;
  std::string_view text;
};

// The hashes that belong to one HTML page only.
struct PageCspHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// The table of embedded files the build generates; all of it is read-only data of the
// executable, so it needs no lock and nothing to release.
struct AssetTable {
  PerfectHashMap<AssetEntry> assets;
  std::span<const CspHash> global_csp;
  PerfectHashMap<PageCspHashes> page_csp;
};

// The plain bytes of the file under `key`, decompressed anew into a buffer the caller owns.
// An absent key and a stream that does not decode both give nothing.
std::optional<std::vector<unsigned char>> get_asset(const AssetTable& table, std::string_view key);

// Every entry in table order, with its stored compressed bytes.
inline std::span<const AssetEntry> iter_assets(const AssetTable& table) {
  return table.assets.entries;
}

// The global hashes, then those of the page `key` (none when it has no entry).
std::vector<CspHash> csp_hashes(const AssetTable& table, std::string_view key);

// Decompresses one brotli stream; nothing when it is damaged or incomplete.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> stream);

// The provider the shell serves the page through.
class AssetProvider {
 public:
  explicit AssetProvider(const AssetTable& table) : table_(&table) {}

  void setup() const {}
  std::optional<std::vector<unsigned char>> get(std::string_view key) const {
    return get_asset(*table_, key);
  }
  std::span<const AssetEntry> iterate() const { return iter_assets(*table_); }
  std::vector<CspHash> csp_hashes(std::string_view key) const {
    return assets::csp_hashes(*table_, key);
  }
  const AssetTable& table() const { return *table_; }

 private:
  const AssetTable* table_;
};

}  // namespace velnora::assets
