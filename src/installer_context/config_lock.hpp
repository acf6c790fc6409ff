#pragma once

#include <filesystem>

#include "common/file_descriptor.hpp"
#include "common/result.hpp"

namespace velnora {

// The lock that every process using one config.json takes (a second instance of
// the installer, the developer tool), so that none overwrites another's change.
// It is two advisory locks (flock), held for a whole load or read-modify-write:
// - on the file "config.json.lock" beside config.json as it is named: beside a
//   link, never beside what the link names, so nothing is made outside the
//   application's folder;
// - on the library file itself (config.json after links), which needs no new
//   file. Where the lock file cannot be made (a folder that is not ours to write,
//   with a config.json that is) this one alone is taken; taken by every process,
//   it also orders those that reach one file through different links.
// Within one process the context's lock still orders the tasks; this one orders
// the processes. The lock file is taken first, so no two processes wait on each
// other.
//
// The lock file is never removed: a process that removed it while another waited
// on it would let a third lock a new file of the same name at the same time.
class ConfigLock {
 public:
  static constexpr const char* kFailed = "Failed to lock config file";

  ConfigLock() = default;
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

  // Waits (blocking the calling thread) until the lock is held; it is released
  // when this object ends. `config` is config.json as named, `file` the file it
  // names after links. Fails with "Failed to lock config file: " and the system's
  // reason when neither lock can be had, or with config_not_regular when `file`
  // is there but is not a regular file; it opens nothing that is not.
  Status acquire(const std::filesystem::path& config, const std::filesystem::path& file);

  // Whether `error` is one of acquire's lock failures (not config_not_regular):
  // nothing was read or written then.
  static bool is_lock_failure(const Error& error);

 private:
  FileDescriptor lock_file_{-1};
  FileDescriptor library_file_{-1};
};

// The stop for a config.json that, links followed, is a folder, a device, a FIFO
// or anything else but a regular file: "config.json is not a regular file: <path>".
Error config_not_regular(const std::filesystem::path& config);

}  // namespace velnora
