#include "zip/output_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

namespace velnora::zip {
namespace {

Error fs_error(const char* action, const std::string& path, int err) {
  return make_error(std::string("failed to ") + action + " \"" + path +
                    "\": " + std::generic_category().message(err));
}

std::string join(const std::vector<std::string_view>& components, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += components[i];
  }
  return out;
}

}  // namespace

PendingFile::PendingFile(int folder_fd, int fd, std::string temp_name, std::string final_name,
                         std::string path)
    : folder_fd_(folder_fd),
      fd_(fd),
      temp_name_(std::move(temp_name)),
      final_name_(std::move(final_name)),
      path_(std::move(path)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : folder_fd_(other.folder_fd_),
      fd_(other.fd_),
      temp_name_(std::move(other.temp_name_)),
      final_name_(std::move(other.final_name_)),
      path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.temp_name_.clear();
}

PendingFile::~PendingFile() { discard(); }

namespace {

// Gives the unnamed file open at `fd` the name `name` in `folder_fd`; 0 or the error number.
int link_unnamed(int fd, int folder_fd, const char* name) {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, folder_fd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT) return err;
  // Without /proc; this way needs a privilege that ordinary users lack.
  if (::linkat(fd, "", folder_fd, name, AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : err;
}

}  // namespace

void PendingFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
}

Status PendingFile::write(std::span<const unsigned char> bytes) {
  // One large write costs the kernel far more than the same bytes in pieces of this size.
  constexpr std::size_t kMaxWrite = 1024 * 1024;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), kMaxWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_error("write", path_, errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status PendingFile::commit() {
  if (temp_name_.empty()) return link_into_place();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fs_error("write", path_, errno);
  // Renaming replaces a file or a symbolic link of that name without following it.
  if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, final_name_.c_str()) != 0)
    return fs_error("create file", path_, errno);
  temp_name_.clear();
  return {};
}

Status PendingFile::link_into_place() {
  // A file of that name (or a link, never followed) is replaced: the last writer's file stays
  // whole. Another writer of the same path may link its own in between: then go again.
  for (int attempt = 0;; ++attempt) {
    int err = link_unnamed(fd_, folder_fd_, final_name_.c_str());
    if (err == 0) break;
    if (err != EEXIST || attempt == 100) return fs_error("create file", path_, err);
    if (::unlinkat(folder_fd_, final_name_.c_str(), 0) != 0 && errno != ENOENT)
      return fs_error("create file", path_, errno);
  }
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fs_error("write", path_, errno);
  return {};
}

Result<OutputFolder> OutputFolder::open(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fs_error("create folder", folder.string(), ec.value());
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fs_error("open folder", folder.string(), errno);
  return OutputFolder(fd);
}

OutputFolder::OutputFolder(int root_fd) : root_fd_(root_fd) {
  std::random_device rd;
  temp_seed_ = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

OutputFolder::OutputFolder(OutputFolder&& other) noexcept
    : root_fd_(std::exchange(other.root_fd_, -1)),
      chain_names_(std::move(other.chain_names_)),
      chain_fd_(std::exchange(other.chain_fd_, -1)),
      temp_seed_(other.temp_seed_),
      temp_counter_(other.temp_counter_) {
  other.chain_names_.clear();
}

OutputFolder::~OutputFolder() {
  close_chain();
  if (root_fd_ >= 0) ::close(root_fd_);
}

void OutputFolder::close_chain() {
  if (chain_fd_ >= 0) ::close(chain_fd_);
  chain_fd_ = -1;
  chain_names_.clear();
}

Result<int> OutputFolder::descend(const std::vector<std::string_view>& components,
                                  std::size_t depth) {
  std::size_t common = 0;
  while (common < depth && common < chain_names_.size() &&
         chain_names_[common] == components[common])
    ++common;
  // Going up or aside starts again from the root: only the deepest folder is held open.
  if (common < chain_names_.size()) close_chain();
  int fd = chain_fd_ >= 0 ? chain_fd_ : root_fd_;
  for (std::size_t i = chain_names_.size(); i < depth; ++i) {
    std::string name(components[i]);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, name.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      // Another part may create it at the same moment: an existing folder is fine.
      if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST)
        return fs_error("create folder", join(components, i + 1), errno);
      next = ::openat(fd, name.c_str(), flags);
    }
    // A symbolic link or a file in the way fails here (ELOOP or ENOTDIR) instead of being followed.
    if (next < 0) return fs_error("create folder", join(components, i + 1), errno);
    if (chain_fd_ >= 0) ::close(chain_fd_);
    chain_names_.push_back(std::move(name));
    chain_fd_ = next;
    fd = next;
  }
  return fd;
}

Status OutputFolder::make_folder(const std::vector<std::string_view>& components) {
  auto fd = descend(components, components.size());
  if (!fd) return std::move(fd).error();
  return {};
}

Result<PendingFile> OutputFolder::create_file(const std::vector<std::string_view>& components) {
  auto folder = descend(components, components.size() - 1);
  if (!folder) return std::move(folder).error();
  const std::string path = join(components, components.size());
  int unnamed = ::openat(*folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) return PendingFile(*folder, unnamed, "", std::string(components.back()), path);
  // EISDIR and EOPNOTSUPP say the kernel or the file system makes no unnamed files.
  if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL)
    return fs_error("create file", path, errno);
  for (;;) {
    char temp[48];
    std::snprintf(
        temp, sizeof temp, ".velnora-%016llx.part",
        static_cast<unsigned long long>(temp_seed_ + temp_counter_++ * 0x9E3779B97F4A7C15ull));
    int fd = ::openat(*folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return PendingFile(*folder, fd, temp, std::string(components.back()), path);
    if (errno != EEXIST) return fs_error("create file", path, errno);
  }
}

}  // namespace velnora::zip
