#pragma once

#include <filesystem>

#include "common/file_descriptor.hpp"

namespace velnora {

// The lock that every process using one config.json takes (a second instance of
// the installer, the developer tool), so that none overwrites another's change:
// an advisory lock (flock) on the file "<name>.lock" beside the file, held for a
// whole load or read-modify-write. Within one process the context's lock still
// orders the tasks; this one orders the processes.
//
// The lock file is never removed: a process that removed it while another waited
// on it would let a third lock a new file of the same name at the same time.
class ConfigLock {
 public:
  ConfigLock() = default;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

  // Waits (blocking the calling thread) until the lock on `file` is held; it is
  // released when this object ends. Answers 0, or errno when the lock file cannot
  // be opened or created or the lock cannot be taken.
  int acquire(const std::filesystem::path& file);

 private:
  FileDescriptor fd_{-1};
};

}  // namespace velnora
