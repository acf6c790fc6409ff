#include "download/install_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_descriptor.hpp"
#include "common/folder_entries.hpp"
#include "common/temporary_file.hpp"

namespace velnora {

namespace fs = std::filesystem;

std::string file_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_file_error_text() {
  return file_error_text(std::error_code(errno, std::generic_category()));
}

Status make_folder(const fs::path& folder, std::string_view what) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return make_error("Could not make " + std::string(what) + " \"" + folder.string() +
                      "\": " + file_error_text(error));
  return {};
}

namespace {

fs::path cover_folder(const fs::path& app_folder) { return app_folder / "tmp"; }

}  // namespace

Status make_cover_folder(const fs::path& app_folder) {
  return make_folder(cover_folder(app_folder), "the folder for cover copies");
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

std::string cover_copy_name(std::string_view file_name) {
  std::string out;
  out.reserve(file_name.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = file_name.find(".zip", at);
    if (found == std::string_view::npos) break;
    out.append(file_name.substr(at, found - at));
    out.append(".jpg");
    at = found + 4;
  }
  out.append(file_name.substr(at));
  return out;
}

Status check_cover_copy_length(std::string_view file_name) {
  // The copy's temporary name is cut to fit (temporary_file.hpp); its own name is not.
  if (cover_copy_name(file_name).size() <= kLongestFileName) return {};
  return make_error("The file name \"" + std::string(file_name) +
                    "\" is longer than a file name may be (" + std::to_string(kLongestFileName) +
                    " bytes): the cover image is copied under that name");
}

namespace {

// Copies `source` over `destination` whole or not at all: the copy is written
// beside it under a temporary name, flushed, and renamed over it, so a failed
// copy (a full disk) leaves an earlier file as it was.
Status replace_with_copy(const fs::path& source, const fs::path& destination) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return make_error(last_file_error_text());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return make_error(last_file_error_text());
  if (S_ISDIR(info.st_mode))
    return make_error(file_error_text(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(info.st_mode))
    return make_error("The cover image is not a regular file: " + source.string());

  std::string temporary =
      (destination.parent_path() / temporary_pattern(destination.filename().string())).string();
  FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!out.valid()) return make_error(last_file_error_text());
  auto fail = [&](int code) {
    ::unlink(temporary.c_str());
    return make_error(file_error_text(std::error_code(code, std::generic_category())));
  };
  if (::fchmod(out.get(), info.st_mode & 0777) != 0) return fail(errno);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    if (int code = write_all(out.get(), {buffer.data(), static_cast<std::size_t>(got)}))
      return fail(code);
  }
  if (::fsync(out.get()) != 0) return fail(errno);
  if (int code = out.close()) return fail(code);
  if (::rename(temporary.c_str(), destination.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace

Result<fs::path> copy_cover_image(const fs::path& app_folder, const fs::path& product_folder,
                                  std::string_view file_name) {
  if (Status made = make_cover_folder(app_folder); !made) return made.error();

  const fs::path cover = product_folder / "CoverImage.jpg";
  // Links are followed; a folder of that name counts as present.
  std::error_code error;
  if (const fs::file_status found = fs::status(cover, error); error || !fs::exists(found))
    return fs::path();

  const std::string name = cover_copy_name(file_name);
  if (!is_plain_component(name))
    return make_error("The cover image cannot be named \"" + name +
                      "\": it must be a single file name");
  const fs::path copy = cover_folder(app_folder) / name;
  if (Status copied = replace_with_copy(cover, copy); !copied) return copied.error();
  return copy;
}

namespace {

// A folder on the way down: who it is, to check the way back up, and its subfolders still to walk.
struct FolderLevel {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subfolders;
};

// Adds the size of everything in the folder open at `fd` that is not a folder to `total`, and
// lists its subfolders.
Result<FolderLevel> measure_folder(int fd, std::uint64_t& total) {
  FolderLevel level;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(last_file_error_text());
  level.device = info.st_dev;
  level.inode = info.st_ino;
  int failure = 0;
  const int listing_error = for_each_entry(fd, [&](const char* name, unsigned char) {
    // Anything but a folder counts by its own size: a link by the length of the path it
    // holds, never by its target.
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // A folder that may be listed but not entered: its listing gives names and no sizes, so
      // what it holds counts nothing.
      if (errno == EACCES) return true;
      failure = errno;
      return false;
    }
    if (S_ISDIR(info.st_mode))
      level.subfolders.emplace_back(name);
    else
      total += static_cast<std::uint64_t>(info.st_size);
    return true;
  });
  if (const int error = failure ? failure : listing_error)
    return make_error(file_error_text(std::error_code(error, std::generic_category())));
  return level;
}

}  // namespace

Result<std::uint64_t> dir_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return std::uint64_t{0};
  // Walked relative to the open folder, two descriptors at most at a time, so no depth of
  // nesting makes a path too long or runs out of descriptors.
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return make_error(last_file_error_text());
  std::uint64_t total = 0;
  std::vector<FolderLevel> way_down;
  Result<FolderLevel> top = measure_folder(folder.get(), total);
  if (!top) return top.error();
  way_down.push_back(std::move(*top));
  while (!way_down.empty()) {
    FolderLevel& level = way_down.back();
    if (level.subfolders.empty()) {
      way_down.pop_back();
      if (way_down.empty()) break;
      const int parent = ::openat(folder.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parent < 0) return make_error(last_file_error_text());
      folder = FileDescriptor(parent);
      struct stat info {};
      if (::fstat(folder.get(), &info) != 0) return make_error(last_file_error_text());
      if (info.st_dev != way_down.back().device || info.st_ino != way_down.back().inode)
        return make_error("The folder \"" + path.string() + "\" changed while it was measured");
      continue;
    }
    const std::string name = std::move(level.subfolders.back());
    level.subfolders.pop_back();
    FileDescriptor child(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) return make_error(last_file_error_text());
    Result<FolderLevel> inner = measure_folder(child.get(), total);
    if (!inner) return inner.error();
    // A folder without subfolders is left at once; its parent is still open. Only folders that
    // were entered are climbed out of: one that may be listed but not entered has no "..".
    if (inner->subfolders.empty()) continue;
    folder = std::move(child);
    way_down.push_back(std::move(*inner));
  }
  return total;
}

std::string size_text(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  const double gib = n / 1073741824.0;
  char text[64];
  // printf rounds the double's exact value, ties to even.
  if (gib >= 1.0)
    std::snprintf(text, sizeof text, "%.2f GB", gib);
  else
    std::snprintf(text, sizeof text, "%.2f MB", n / 1048576.0);
  return text;
}

}  // namespace velnora
