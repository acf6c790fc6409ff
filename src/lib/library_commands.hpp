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

// Deletes the folder `installPath` first when asked (outside the lock), then removes
// the entry `product_key`. A path with a NUL byte is refused and nothing is deleted or
// changed. Only a folder is deleted, never a file: where the path names a file or nothing,
// the entry goes all the same. Where its last part is a link ("L", "L/" and "L/." alike),
// or it cannot be opened (too long, not readable), that is the error, nothing is deleted
// and the entry stays. The folder is opened once and everything is deleted relative to
// it, links never followed and no other mount entered. It is refused, nothing deleted and
// the entry kept, when it is or holds (folders compared by device and inode, through bind
// mounts too) the root or a home folder, the application's folder, a folder on the way
// to the library file config.json leads to through its links, the folder of cover
// copies, another library product's folder or its cover; such a folder moved in while
// the removal runs is left with what it holds. What could not be deleted (an item that
// may not be removed, a mount point inside, a folder kept) is answered as an error
// counting it and naming the first, the rest deleted, the entry kept; a folder that is
// itself a mount point is emptied and stays.
Status delete_installation(InstallerContext& state, const DeleteParams& params);

}  // namespace velnora
