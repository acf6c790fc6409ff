#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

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
  if (posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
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

void open_folder(const std::filesystem::path& folder) {
  std::string argument = folder.string();
  // The opener would take a leading "-" for one of its options.
  if (!argument.empty() && argument.front() == '-') argument = "./" + argument;
  start_opener(argument);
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

}  // namespace velnora::platform
