#include "lib/immediate_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "common/file_descriptor.hpp"
#include "lib/base64.hpp"
#include "platform/platform.hpp"

namespace velnora {
namespace {

Error os_error(int code) {
  return make_error(std::system_category().message(code) + " (os error " + std::to_string(code) +
                    ")");
}

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

Error too_large(std::size_t size) {
  return make_error("The file is too large to be an image: " + std::to_string(size) +
                    " bytes (at most " + std::to_string(kMaxImageFileBytes) + ")");
}

// The bytes of the regular file open as `fd`, at most kMaxImageFileBytes.
Result<std::string> read_regular_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode))
    return make_error("Not a regular file: the path names " + kind_of(info.st_mode));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxImageFileBytes)
    return too_large(static_cast<std::size_t>(info.st_size));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) return bytes;
    // The file may have grown since fstat.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxImageFileBytes)
      return too_large(bytes.size() + static_cast<std::size_t>(got));
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool validate_path(const std::string& path) {
  if (!platform::check_file_name(path)) return false;
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

Result<std::string> read_image_file(const std::string& path) {
  if (Status checked = platform::check_file_name(path); !checked) return checked.error();
  // Opened without blocking: a FIFO would otherwise hold the thread until a writer comes.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  try {
    auto bytes = read_regular_file(fd.get());
    if (!bytes) return std::move(bytes).error();
    return base64_encode({reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()});
  } catch (const std::bad_alloc&) {
    return make_error("Not enough memory to read the file");
  }
}

void open_folder(const std::string& path) { platform::open_folder(path); }

}  // namespace velnora
