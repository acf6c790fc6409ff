#include "lib/library_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;

// The file system's root, a home folder and every folder above one are never
// deleted, whatever the page names: one wrong reconnect must not wipe a home.
bool protected_folder(const fs::path& folder) {
  std::error_code error;
  fs::path real = fs::canonical(folder, error);
  if (error) return true;
  if (real == real.root_path()) return true;
  for (const fs::path& home : platform::home_folders()) {
    fs::path real_home = fs::weakly_canonical(home, error);
    if (error) real_home = home.lexically_normal();
    // `real` is the home folder or above it when its parts are where real_home's begin.
    if (std::mismatch(real.begin(), real.end(), real_home.begin(), real_home.end()).first ==
        real.end())
      return true;
  }
  return false;
}

// Deletes the folder `install_path` with everything in it. A file, a link, a
// missing path or a protected folder is left alone; failures are ignored.
void delete_folder(std::string install_path) {
  // "link/" would name the folder the link points to, not the link.
  while (install_path.size() > 1 && install_path.back() == '/') install_path.pop_back();
  std::error_code error;
  if (fs::symlink_status(install_path, error).type() != fs::file_type::directory) return;
  if (protected_folder(install_path)) return;
  fs::remove_all(install_path, error);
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
  if (params.delete_files) delete_folder(params.installPath);
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->remove_product(params.product_key);
}

}  // namespace velnora
