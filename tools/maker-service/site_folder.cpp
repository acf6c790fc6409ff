/*
 * Turns a request path into an answer read from a folder on disk. serve_site_file() has
 * relative_path() check and normalize the path, opens the root, then opens the target beneath that
 * descriptor. The type of the opened file decides what follows: a redirect, a switch to the
 * folder's index.html, or a plain read into memory. A refused path and a failed open both end in
 * an empty optional, so the caller cannot tell them apart.
 */
#include "site_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>

namespace velnora::maker {
namespace {

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `relative` beneath the folder `dir`: the kernel refuses any step out of it and
// any symbolic link on the way.
int open_beneath(int dir, const std::string& relative) {
  // Zeroed first because openat2 rejects a call with stray values, such as a mode without O_CREAT.
  // A refused step returns -1, which Fd holds without closing anything.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) return std::nullopt;
    if (got == 0) return out;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

// The path's components joined by "/", or nothing when one of them is not allowed.
std::optional<std::string> relative_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string relative;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // The length 2 keeps the NUL in the search set. A NUL let through would cut the name short at
    // c_str(), so the kernel would open another path than the one checked here.
    if (component == "." || component == ".." ||
        component.find_first_of(std::string("\\\0", 2)) != std::string::npos)
      return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += component;
  }
  // "/" has no components and names the root itself, as "."; "/a//b/" becomes "a/b". The final "/"
  // is lost here, so serve_site_file() looks for it in the original path.
  return relative.empty() ? "." : relative;
}

}  // namespace

std::string site_content_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".jpg", "image/jpeg"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"}};
  // The match is case-sensitive and sees the last extension only: "a.JPG" is sent as
  // application/octet-stream.
  auto found = types.find(file.extension().string());
  return found == types.end() ? "application/octet-stream" : found->second;
}

std::optional<Answer> serve_site_file(const std::filesystem::path& root, const std::string& path) {
  const std::optional<std::string> relative = relative_path(path);
  if (!relative) return std::nullopt;
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.fd < 0) return std::nullopt;
  Fd opened(open_beneath(root_fd.fd, *relative));
  if (opened.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(opened.fd, &info) != 0) return std::nullopt;
  std::string name = *relative;
  if (S_ISDIR(info.st_mode)) {
    // A folder's page links relative to the folder: its address must end with "/".
    if (path.back() != '/') return Answer::redirect(301, path + "/");
    Fd index(open_beneath(opened.fd, "index.html"));
    if (index.fd < 0 || ::fstat(index.fd, &info) != 0 || !S_ISREG(info.st_mode))
      return std::nullopt;
    // After the swap `opened` owns the page and `index` the folder, so each descriptor is still
    // closed once and the read below serves both cases.
    std::swap(opened.fd, index.fd);
    name = "index.html";
  } else if (!S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::optional<std::string> body = read_all(opened.fd);
  if (!body) return std::nullopt;
  return Answer::text(200, std::move(*body), site_content_type(name));
}

}  // namespace velnora::maker
