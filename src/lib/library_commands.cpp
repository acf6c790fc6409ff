#include "lib/library_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;

// `path` and every folder its text passes through on the way, each resolved as
// the system resolves it there (links, "." and ".."). For "/a/L/b" with L a link:
// "/", "/a", where "/a/L" leads and where "/a/L/b" leads. What exists of each is
// resolved; the rest is taken as written.
std::vector<fs::path> folders_on_the_way(const fs::path& path) {
  std::vector<fs::path> folders;
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) return folders;
  fs::path prefix;
  for (const fs::path& part : absolute) {
    if (part.empty()) continue;
    prefix /= part;
    fs::path real = fs::weakly_canonical(prefix, error);
    folders.push_back(error ? prefix.lexically_normal() : real);
  }
  return folders;
}

// Whether `folder` is `other` or one of the folders above it; both are resolved.
bool at_or_above(const fs::path& folder, const fs::path& other) {
  return std::mismatch(folder.begin(), folder.end(), other.begin(), other.end()).first ==
         folder.end();
}

// Whether deleting `folder` would delete or cut off the way to `path`.
bool holds_the_way_to(const fs::path& folder, const fs::path& path) {
  for (const fs::path& on_the_way : folders_on_the_way(path))
    if (at_or_above(folder, on_the_way)) return true;
  return false;
}

// "L", "L/" and "L/." all name L itself: a link named so is left alone, never
// the folder it leads to.
std::string without_trailing_dots(std::string path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/')
      path.pop_back();
    else if (path.size() > 1 && path.ends_with("/."))
      path.pop_back();
    else
      return path;
  }
}

// A product of the library other than the one being removed.
struct OtherProduct {
  std::string name;
  std::string folder;
};

// The folder named is there, so the page offers no reconnecting for it: the one way on is
// removing the entry alone.
Error refusal(const std::string& install_path, const std::string& why) {
  return make_error("Nothing was deleted: \"" + install_path + "\" " + why +
                    ". The product stays in the library; remove it without its files.");
}

// The folder that delete_installation may delete for `install_path`, resolved; or
// nothing, with no error, when the path is not a folder, is a link, or is the root,
// a home folder or one above it (the entry goes all the same); or a refusal when
// it is or holds the application's folder, the library file that config.json
// leads to, or another product's folder.
Result<std::optional<fs::path>> folder_to_delete(const std::string& install_path,
                                                 const fs::path& app_folder, const fs::path& config,
                                                 const std::vector<OtherProduct>& others) {
  const std::string named = without_trailing_dots(install_path);
  std::error_code error;
  if (fs::symlink_status(named, error).type() != fs::file_type::directory)
    return std::optional<fs::path>();
  fs::path real = fs::canonical(named, error);
  if (error || real == real.root_path()) return std::optional<fs::path>();
  // Home as set and as resolved, and each folder on the way to it.
  for (const fs::path& home : platform::home_folders())
    if (holds_the_way_to(real, home)) return std::optional<fs::path>();

  if (holds_the_way_to(real, app_folder))
    return refusal(install_path,
                   "is or holds this application's own folder (\"" + app_folder.string() + "\")");
  // config.json may link to a file elsewhere: losing that file loses the library.
  if (holds_the_way_to(real, config)) {
    std::error_code ignored;
    return refusal(install_path, "is or holds this application's library file (\"" +
                                     fs::weakly_canonical(config, ignored).string() + "\")");
  }
  for (const OtherProduct& other : others) {
    if (other.folder.empty()) continue;
    if (holds_the_way_to(real, other.folder))
      return refusal(install_path,
                     "is or holds the folder of another installed product, \"" + other.name + "\"");
  }
  return std::optional<fs::path>(real);
}

// Every product but `product_key`, from the library in memory and from config.json
// as it is now (when it can be read), so none is missed.
std::vector<OtherProduct> other_products(InstallerContext& state, const std::string& product_key) {
  std::vector<OtherProduct> others;
  auto add = [&](const ProductLibrary& library) {
    for (const auto& [key, product] : library)
      if (key != product_key) others.push_back({product.product_name, product.install_path});
  };
  add(state.library_copy());
  if (auto stored = Settings::load(state.location())) add(stored->product_library);
  return others;
}

}  // namespace

Result<std::string> get_library(InstallerContext& state) {
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->settings().library_json();
}

Status change_install_path(InstallerContext& state, const ChangeInstallParams& params) {
  if (Status checked = platform::check_file_name(params.newInstallPath); !checked) return checked;
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->set_install_path(params.productKey, params.newInstallPath);
}

Status delete_installation(InstallerContext& state, const DeleteParams& params) {
  if (Status checked = platform::check_file_name(params.installPath); !checked) return checked;
  if (params.delete_files) {
    auto app_folder = state.location().executable_folder();
    if (!app_folder) return std::move(app_folder).error();
    auto folder = folder_to_delete(params.installPath, *app_folder, *app_folder / "config.json",
                                   other_products(state, params.product_key));
    if (!folder) return std::move(folder).error();
    // Failures are ignored: what could not be deleted stays.
    std::error_code ignored;
    if (*folder) fs::remove_all(**folder, ignored);
  }
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->remove_product(params.product_key);
}

}  // namespace velnora
