#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "installer_context/config_location.hpp"
#include "installer_context/settings.hpp"
#include "records/installed_product.hpp"

namespace velnora::testing {

namespace fs = std::filesystem;

// A fresh folder standing for the executable's folder; removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velnora-library-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path config() const { return path_ / "config.json"; }
  ConfigLocation location() const { return ConfigLocation::in_folder(path_); }

  // Names in the folder, sorted; all but the lock file, which stays beside
  // config.json once any load or change has taken it.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_))
      if (entry.path().filename() != "config.json.lock") found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline InstalledProduct product(const std::string& key, const std::string& name = "Product") {
  return InstalledProduct{.install_path = "/opt/velnora/" + name,
                          .product_name = name,
                          .product_key = key,
                          .image_path = "",
                          .tag = "sdk",
                          .size = "1.50 GB",
                          .specs = "24-bit WAV",
                          .description = "A kit",
                          .release_date = "2024-05-01"};
}

// How a removal that deleted nothing ends its answer: the entry stays.
inline const std::string kKeptEntry =
    ". The product stays in the library; remove it without its files.";

// Why a removal of a product folder that is a link to a folder deleted nothing, after the
// folder's path: the link's target as it reads, and the folder it leads to.
inline std::string a_link_to(const std::string& target, const std::string& folder) {
  return "is a link to \"" + target +
         "\". The product stays in the library; remove it without its files, or delete the link, "
         "reconnect the product to \"" +
         folder + "\" and remove it again.";
}

// Adds `p` through the file, as the installation flow does.
inline Status add(Settings& settings, const InstalledProduct& p, const ConfigLocation& location) {
  return settings.add_product(p.product_key, p.product_name, p.install_path, p.image_path, p.tag,
                              p.size, p.specs, p.description, p.release_date, location);
}

// `count` products of typical field lengths, keyed "velnora-product-N": about 330
// bytes each in config.json, for libraries of some megabytes.
inline ProductLibrary many_products(int count) {
  ProductLibrary library;
  for (int i = 0; i < count; ++i) {
    std::string key = "velnora-product-" + std::to_string(i);
    InstalledProduct p = product(key, "Product Name " + std::to_string(i));
    p.description = "A sound design kit with drums, textures and one-shots.";
    library.emplace(key, std::move(p));
  }
  return library;
}

// Writes `library` to `config` in the indented form at once (adding products one
// by one rewrites the whole file each time).
inline void write_library(const fs::path& config, const ProductLibrary& library) {
  std::ofstream out(config, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(write_config_indented(library, [&](std::string_view piece) -> Status {
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                return {};
              }).ok());
  out.close();
  ASSERT_TRUE(out.good());
}

// Adds `products` to the library at `location` through the file, as installations do.
inline void seed_library(const ConfigLocation& location,
                         const std::vector<InstalledProduct>& products) {
  auto settings = Settings::load_or_create(location);
  ASSERT_TRUE(settings.ok()) << settings.message();
  for (const auto& p : products)
    ASSERT_TRUE(settings
                    ->add_product(p.product_key, p.product_name, p.install_path, p.image_path,
                                  p.tag, p.size, p.specs, p.description, p.release_date, location)
                    .ok());
}

inline void seed_library(const TempFolder& folder, const std::vector<InstalledProduct>& products) {
  seed_library(folder.location(), products);
}

// Limits the size of files this process writes; a write beyond it fails with
// EFBIG instead of killing the process. Undone at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

}  // namespace velnora::testing
