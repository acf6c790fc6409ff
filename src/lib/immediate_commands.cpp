#include "lib/immediate_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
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

// The Base64 text of the regular file open as `fd`, of at most kMaxImageFileBytes. The file
// is read straight into the end of its answer and encoded there: the bytes are held once.
Result<std::string> read_and_encode(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode))
    return make_error("Not a regular file: the path names " + kind_of(info.st_mode));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxImageFileBytes)
    return too_large(static_cast<std::size_t>(info.st_size));

  const auto size = static_cast<std::size_t>(info.st_size);
  std::string text(base64_length(size), '\0');
  char* const bytes = text.data() + (text.size() - size);
  // What the file held when it was measured; a file that shrank meanwhile is answered as it
  // now is.
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < size) {
    const std::size_t length = base64_length(got);
    std::memmove(text.data() + (length - got), bytes, got);
    text.resize(length);
  }
  base64_encode_in_place(text, got);
  return text;
}

}  // namespace

bool validate_path(const std::string& path) {
  if (!platform::check_file_name(path)) return false;
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

Result<std::string> read_image_file(const std::string& path) {
  if (Status checked = platform::check_file_name(path); !checked) return checked.error();
  // One file at a time: the library page asks for every cover at once, and each read holds
  // up to the limit's Base64 text.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  // Opened without blocking: a FIFO would otherwise hold the thread until a writer comes.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  try {
    return read_and_encode(fd.get());
  } catch (const std::bad_alloc&) {
    return make_error("Not enough memory to read the file");
  }
}

void open_folder(const std::string& path) { platform::open_folder(path); }

}  // namespace velnora
