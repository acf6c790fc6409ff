/*
 * Works out where config.json lies: in the folder given to in_folder, else beside the running
 * executable, with a failed lookup returned as an error.
 */
#include "installer_context/config_location.hpp"

#include "platform/platform.hpp"

namespace velnora {

ConfigLocation ConfigLocation::in_folder(std::filesystem::path folder) {
  ConfigLocation location;
  location.folder_ = std::move(folder);
  return location;
}

Result<std::filesystem::path> ConfigLocation::executable_folder() const {
  // A set folder skips the platform lookup; otherwise the lookup is repeated on each call.
  if (folder_) return *folder_;
  auto executable = platform::executable_path();
  if (!executable) return make_error("Failed to get executable path: " + executable.message());
  if (!executable->has_parent_path()) return make_error("Failed to get parent directory");
  return executable->parent_path();
}

Result<std::filesystem::path> ConfigLocation::config_path() const {
  auto folder = executable_folder();
  if (!folder) return std::move(folder).error();
  return *folder / "config.json";
}

}  // namespace velnora
