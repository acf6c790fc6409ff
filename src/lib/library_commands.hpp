#pragma once

#include <string>

#include "common/result.hpp"
#include "installer_context/installer_context.hpp"
#include "records/params.hpp"

namespace velnora {

// Bodies of the commands that work on the library alone. Each runs in one go on
// its task's thread, blocking for the lock and the file. An error is a stop of the
// task ("Failed to acquire lock!", or a config.json failure, which also breaks the
// lock); the caller answers the page's call with its text.

// The in-memory library as compact JSON text (the map alone).
Result<std::string> get_library(InstallerContext& state);

// Points the entry `productKey` at `newInstallPath`, stored as given.
Status change_install_path(InstallerContext& state, const ChangeInstallParams& params);

// Deletes the folder `installPath` first when asked (outside the lock; its outcome
// ignored), then removes the entry `product_key`.
Status delete_installation(InstallerContext& state, const DeleteParams& params);

}  // namespace velnora
