#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace velnora {

// Calls `visit(name, type)` for each entry of the folder open at `folder` but "." and "..",
// `type` as the listing tells it (DT_UNKNOWN where it does not), until `visit` returns false.
// Returns 0, or errno where the folder could not be listed. `folder` stays open.
template <typename Visit>
int for_each_entry(int folder, Visit&& visit) {
  // A duplicate, so that a folder that may be read but not searched is listed all the same.
  const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* stream = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!stream) {
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return error;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  // A duplicate shares the folder's reading place: start from the first entry.
  ::rewinddir(stream);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(entry->d_name, entry->d_type)) return 0;
  }
}

}  // namespace velnora
