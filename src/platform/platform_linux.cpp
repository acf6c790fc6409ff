/*
 * Finds the program's own path and the user's home folders, tunes process limits, and hands
 * folders and addresses to the desktop. Opening a folder and opening a URL end in the same step,
 * which spawns xdg-open with one argument and leaves the child to a detached thread. Before that,
 * a folder becomes a checked file: address, and a URL must carry one of four schemes. The other
 * functions stand alone and ask the kernel, the account database or the allocator directly.
 */
#include <malloc.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/percent_encoding.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace velnora::platform {
namespace {

// The freedesktop opener: hands a folder or address to the user's default handler.
constexpr const char* kOpener = "xdg-open";

// Starts `kOpener argument` without a shell. A thread of its own reaps the child,
// so nothing waits for it and it leaves no zombie behind.
bool start_opener(const std::string& argument) {
  std::string program = kOpener;
  char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = 0;
  // The call returns the error number itself rather than setting errno; a nonzero result means
  // there is no child to reap.
  if (posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return false;
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the opener runs all the same and is reaped when the process ends.
  }
  return true;
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return make_error(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return path;
}

Result<std::string> folder_address(const std::filesystem::path& folder) {
  if (Status checked = check_file_name(folder.native()); !checked) return checked.error();
  std::error_code error;
  auto absolute = std::filesystem::canonical(folder, error);
  if (error || !std::filesystem::is_directory(absolute, error) || error)
    return make_error("Not a local folder: " + folder.string());
  std::string address = "file://";
  for (unsigned char c : absolute.native()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
      address.push_back(static_cast<char>(c));
    else
      append_percent_encoded(address, c);
  }
  return address;
}

bool open_folder(const std::filesystem::path& folder) {
  auto address = folder_address(folder);
  return address && start_opener(*address);
}

std::vector<std::filesystem::path> home_folders() {
  std::vector<std::filesystem::path> homes;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') homes.emplace_back(home);
  // The system may answer -1 when it has no fixed size, hence the fallback of 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small for the entry. From 16384 bytes, six doublings reach 1
  // MiB, which is the last size tried; if that fails too, `found` stays null and only $HOME can be
  // in the list.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // The entry's strings lie in `buffer`, so the path is copied into the list before the buffer
  // goes.
  if (found && found->pw_dir && found->pw_dir[0] == '/' &&
      (homes.empty() || homes.front() != found->pw_dir))
    homes.emplace_back(found->pw_dir);
  return homes;
}

Status open_url(std::string_view url) {
  for (std::string_view scheme : {"http", "https", "mailto", "tel"}) {
    if (has_scheme(url, scheme)) {
      if (!start_opener(std::string(url))) return make_error("Failed to start the URL opener");
      return {};
    }
  }
  return make_error("Not an http, https, mailto or tel address: " + std::string(url));
}

Result<std::uint64_t> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return make_error(std::error_code(errno, std::generic_category()).message());
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return make_error(std::error_code(errno, std::generic_category()).message());
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Covers the whole process, but only blocks allocated after the call.
void return_large_blocks_at_once() {
  // A fixed threshold also stops the allocator from raising it.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace velnora::platform
