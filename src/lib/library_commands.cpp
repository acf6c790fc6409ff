#include "lib/library_commands.hpp"

#include <filesystem>
#include <system_error>

namespace velnora {

Result<std::string> get_library(InstallerContext& state) {
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->settings().library_json();
}

Status change_install_path(InstallerContext& state, const ChangeInstallParams& params) {
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->set_install_path(params.productKey, params.newInstallPath);
}

Status delete_installation(InstallerContext& state, const DeleteParams& params) {
  if (params.delete_files) {
    std::error_code ignored;
    std::filesystem::remove_all(params.installPath, ignored);
  }
  auto lock = state.lock();
  if (!lock) return std::move(lock).error();
  return lock->remove_product(params.product_key);
}

}  // namespace velnora
