#include "installer_context/config_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

namespace velnora {

int ConfigLock::acquire(const std::filesystem::path& file) {
  std::string name = file.string() + ".lock";
  FileDescriptor fd(::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  // A lock file that exists but is not ours to write can still be locked.
  if (!fd.valid() && errno == EACCES)
    fd = FileDescriptor(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  // flock belongs to this open file, so it also orders threads of one process
  // that each take it, and it ends with the process however that ends.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  fd_ = std::move(fd);
  return 0;
}

}  // namespace velnora
