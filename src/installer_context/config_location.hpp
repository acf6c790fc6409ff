#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace velnora {

// Where config.json lives: the folder of the running executable, found anew on
// every use so that nothing cached can point at a stale place.
class ConfigLocation {
 public:
  // Beside the running executable.
  ConfigLocation() = default;
  // Beside an executable in `folder` (tests, the developer tool).
  static ConfigLocation in_folder(std::filesystem::path folder);

  // The executable's folder. Stops: "Failed to get executable path: ..." and
  // "Failed to get parent directory".
  Result<std::filesystem::path> executable_folder() const;
  // The executable's folder joined with "config.json"; the same stops.
  Result<std::filesystem::path> config_path() const;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace velnora
