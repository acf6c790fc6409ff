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

// Points the entry `productKey` at `newInstallPath`, stored as given. A path with a
// NUL byte is refused and nothing changes.
Status change_install_path(InstallerContext& state, const ChangeInstallParams& params);

// Deletes the folder `installPath` first when asked (outside the lock; its outcome
// ignored), then removes the entry `product_key`. Only a folder is deleted, never
// a file or a link ("L", "L/" and "L/." alike), nor the root, a home folder or a
// folder above one (home as set and as resolved). A folder that is or holds the
// application's own folder, the library file config.json leads to (it may be a
// link to a file elsewhere) or another library product's folder, compared after
// links, "." and ".." are resolved, is refused with an error saying so: nothing
// is deleted and the entry stays. A path with a NUL byte is refused and nothing is
// deleted or changed.
Status delete_installation(InstallerContext& state, const DeleteParams& params);

}  // namespace velnora
