#include "installer_context/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "installer_context/os_error.hpp"

namespace velnora {
namespace {

// Waits for an exclusive flock on `fd`; 0 or errno.
int lock_exclusive(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Error config_not_regular(const std::filesystem::path& config) {
  return make_error("config.json is not a regular file: " + config.string());
}

bool ConfigLock::is_lock_failure(const Error& error) {
  return error.message.starts_with(std::string(kFailed) + ": ");
}

Status ConfigLock::acquire(const std::filesystem::path& config, const std::filesystem::path& file) {
  std::string name = config.string() + ".lock";
  FileDescriptor lock_file(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // The first reason is the one reported: a retry that fails says less.
  int lock_file_error = lock_file.valid() ? 0 : errno;
  // A lock file that exists but is not ours to write can still be locked.
  if (!lock_file.valid() && (lock_file_error == EACCES || lock_file_error == EROFS))
    lock_file = FileDescriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock_file.valid()) {
    if (int error = lock_exclusive(lock_file.get())) return stop(kFailed, error);
    lock_file_ = std::move(lock_file);
  }
  // Without the library file's own lock, the lock file alone orders the processes;
  // without either, the call fails with the first reason.
  const auto without_file_lock = [&](int error) -> Status {
    if (lock_file_.valid()) return {};
    return stop(kFailed, error);
  };

  // The library file's own lock. A change by another process may rename a new
  // file over it while this one waits: the lock is then taken again on the file
  // that the name holds now.
  for (;;) {
    struct stat named {};
    // Not there (yet).
    if (::stat(file.c_str(), &named) != 0) return without_file_lock(lock_file_error);
    // A device or FIFO is never opened: reading one may never end or wait for ever.
    if (!S_ISREG(named.st_mode)) return config_not_regular(config);
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // Unreadable: the load that follows says so.
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) return without_file_lock(lock_file_error);
    if (!S_ISREG(opened.st_mode)) return config_not_regular(config);
    if (int error = lock_exclusive(fd.get())) return without_file_lock(error);
    struct stat now {};
    if (::stat(file.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino) {
      library_file_ = std::move(fd);
      return {};
    }
  }
}

}  // namespace velnora
