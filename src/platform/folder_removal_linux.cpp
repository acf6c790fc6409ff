#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "common/folder_entries.hpp"
#include "platform/folder_removal.hpp"

namespace velnora::platform {
namespace {

namespace fs = std::filesystem;

// Where a file is: who it is and on which mount (0 where the system does not tell mounts apart;
// the device alone then says it).
struct Place {
  FileIdentity identity;
  std::uint64_t mount = 0;
};

// The place of the file `name` in the folder `at` (of `at` itself for ""), links not followed.
std::optional<Place> place_of(int at, const char* name = "") {
  struct statx info {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] ? 0 : AT_EMPTY_PATH);
  if (::statx(at, name, flags, STATX_INO | STATX_MNT_ID, &info) != 0) return std::nullopt;
  Place place;
  place.identity = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  if (info.stx_mask & STATX_MNT_ID) place.mount = info.stx_mnt_id;
  return place;
}

bool same_mount(const Place& a, std::uint64_t device, std::uint64_t mount) {
  return a.identity.device == device && (a.mount == 0 || mount == 0 || a.mount == mount);
}

// The folder above the one open at `folder` (the root is its own).
FileDescriptor open_above(int folder, int mode = O_PATH) {
  return FileDescriptor(::openat(folder, "..", mode | O_DIRECTORY | O_CLOEXEC));
}

// The names in the folder open at `folder`, each with its type as the listing tells it
// (DT_UNKNOWN where it does not); errno when the folder cannot be listed.
struct Listing {
  std::vector<std::pair<std::string, unsigned char>> entries;
  int error = 0;
};
Listing list_folder(int folder) {
  Listing listing;
  // Read through ".": a folder that may not be searched is left whole, counted once.
  const FileDescriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid()) {
    listing.error = errno;
    return listing;
  }
  listing.error = for_each_entry(readable.get(), [&](const char* name, unsigned char type) {
    listing.entries.emplace_back(name, type);
    return true;
  });
  return listing;
}

bool is_folder(int at, const std::string& name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat info {};
  return ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// The name under which the folder `parent` holds `folder`: `guess` when it is that, else found
// by listing `parent`.
std::optional<std::string> name_in(int parent, const FileIdentity& folder,
                                   const std::string& guess) {
  const auto is_it = [&](const std::string& name) {
    auto place = place_of(parent, name.c_str());
    return place && place->identity == folder;
  };
  if (!guess.empty() && guess != "." && guess != ".." && is_it(guess)) return guess;
  for (const auto& [name, type] : list_folder(parent).entries)
    if ((type == DT_DIR || type == DT_UNKNOWN) && is_it(name)) return name;
  return std::nullopt;
}

// The mount points that the system's mount table lists now.
std::vector<std::string> mount_points() {
  std::vector<std::string> points;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // The fifth field, with blanks, tabs, line feeds and backslashes written as a backslash
    // and three octal digits.
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5; ++i) fields >> field;
    if (!fields) continue;
    std::string point;
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
          octal(i + 3)) {
        point.push_back(static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 |
                                          (field[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(field[i]);
      }
    }
    points.push_back(std::move(point));
  }
  return points;
}

// A folder on the way down: who it is, its name in the folder above, its subfolders still to
// walk, and whether anything in it stays. Only the deepest is held open: a tree deeper than the
// open-file limit is deleted all the same, and its paths are made only for what is left.
struct Level {
  FileIdentity identity;
  std::string name;
  std::vector<std::string> subfolders;
  bool keeps_something = false;
};

}  // namespace

void MarkedFolders::mark_up_from(FileDescriptor folder, std::size_t mark) {
  std::vector<FileIdentity> way;
  bool reached_root = false;
  for (;;) {
    auto here = place_of(folder.get());
    if (!here) break;
    if (up_to_root_.contains(here->identity)) {
      reached_root = true;
      break;
    }
    way.push_back(here->identity);
    FileDescriptor above = open_above(folder.get());
    auto there = above.valid() ? place_of(above.get()) : std::nullopt;
    if (!there) break;
    if (there->identity == here->identity) {
      reached_root = true;
      break;
    }
    folder = std::move(above);
  }
  for (const FileIdentity& identity : way) {
    marks_.try_emplace(identity, mark);
    if (reached_root) up_to_root_.insert(identity);
  }
}

void MarkedFolders::mark_way_to(const fs::path& path, std::size_t mark) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return;
  fs::path prefix;
  for (const fs::path& part : absolute) {
    if (part.empty()) continue;
    prefix /= part;
    FileDescriptor folder(::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) mark_up_from(std::move(folder), mark);
  }
}

std::optional<std::size_t> MarkedFolders::mark_of(const FileIdentity& folder) const {
  auto found = marks_.find(folder);
  if (found == marks_.end()) return std::nullopt;
  return found->second;
}

std::vector<FileIdentity> FolderToRemove::mounted_inside() const {
  // Only mount points below where this folder is now are looked at, so that no other mount
  // (a network share that does not answer) is touched.
  std::error_code error;
  std::string here =
      fs::read_symlink("/proc/self/fd/" + std::to_string(folder_.get()), error).string();
  if (error) here.clear();
  if (!here.ends_with('/')) here += '/';
  std::vector<FileIdentity> inside;
  for (const std::string& mount_point : mount_points()) {
    if (!mount_point.starts_with(here)) continue;
    FileDescriptor mounted(::open(mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto root = mounted.valid() ? place_of(mounted.get()) : std::nullopt;
    if (!root) continue;
    // Inside when this folder is met on the way up from the mount point.
    FileDescriptor folder = open_above(mounted.get());
    FileIdentity previous = root->identity;
    while (folder.valid()) {
      auto step = place_of(folder.get());
      if (!step || step->identity == previous) break;
      if (step->identity == identity_) {
        inside.push_back(root->identity);
        break;
      }
      previous = step->identity;
      folder = open_above(folder.get());
    }
  }
  return inside;
}

RemovalOutcome FolderToRemove::remove(const std::string& shown_as, const MarkedFolders& kept) && {
  RemovalOutcome outcome;
  // The folders from this one down to the one open as `here`.
  std::vector<Level> way_down;
  FileDescriptor here = std::move(folder_);
  const auto path_of = [&](const std::string& name = {}) {
    std::string path = shown_as;
    for (std::size_t i = 1; i < way_down.size(); ++i) path += "/" + way_down[i].name;
    return name.empty() ? path : path + "/" + name;
  };
  const auto leave = [&](const std::string& path, int error,
                         std::optional<std::size_t> mark = std::nullopt) {
    ++outcome.left;
    const LeftItem item{path, error, mark};
    if (!outcome.first) outcome.first = item;
    if (mark && !outcome.first_marked) outcome.first_marked = item;
    if (item.is_mount_point() && !outcome.first_mount) outcome.first_mount = path;
    way_down.back().keeps_something = true;
  };
  // Deletes what is not a folder in the deepest folder at once and lists its subfolders.
  const auto enter = [&] {
    Listing listing = list_folder(here.get());
    if (listing.error) leave(path_of(), listing.error);
    for (auto& [name, type] : listing.entries) {
      if (is_folder(here.get(), name, type))
        way_down.back().subfolders.push_back(std::move(name));
      else if (::unlinkat(here.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        leave(path_of(name), errno);
    }
  };

  // The folder above the one open now, as it was come down through: through "..", or, where
  // that is not it (the folder open now lost its search right, or was moved elsewhere), from
  // this folder again, name by name, each checked; invalid when neither leads there.
  const FileDescriptor top(::fcntl(here.get(), F_DUPFD_CLOEXEC, 0));
  const auto back_up = [&]() -> FileDescriptor {
    const Level& parent = way_down[way_down.size() - 2];
    FileDescriptor above = open_above(here.get());
    auto place = above.valid() ? place_of(above.get()) : std::nullopt;
    if (place && place->identity == parent.identity) return above;
    above = FileDescriptor(top.valid() ? ::fcntl(top.get(), F_DUPFD_CLOEXEC, 0) : -1);
    for (std::size_t i = 1; i + 1 < way_down.size() && above.valid(); ++i) {
      FileDescriptor next(::openat(above.get(), way_down[i].name.c_str(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      place = next.valid() ? place_of(next.get()) : std::nullopt;
      if (!place || place->identity != way_down[i].identity) {
        if (place) errno = ENOENT;
        return FileDescriptor(-1);
      }
      above = std::move(next);
    }
    return above;
  };

  const std::uint64_t device = identity_.device;
  way_down.push_back(Level{identity_, {}, {}, false});
  enter();
  while (way_down.size() > 1 || !way_down.back().subfolders.empty()) {
    Level& level = way_down.back();
    if (level.subfolders.empty()) {
      FileDescriptor above = back_up();
      if (!above.valid()) {
        // What is left stays, the folders above it too.
        leave(path_of(), errno);
        return outcome;
      }
      Level done = std::move(level);
      way_down.pop_back();
      here = std::move(above);
      if (done.keeps_something)
        way_down.back().keeps_something = true;
      else if (::unlinkat(here.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        leave(path_of(done.name), errno);
      continue;
    }
    std::string name = std::move(level.subfolders.back());
    level.subfolders.pop_back();
    FileDescriptor child(
        ::openat(here.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) {
      const int open_error = errno;
      if (open_error == ENOENT) continue;
      // Turned into a file or a link since the listing: deleted as such. A folder that may not
      // be read goes when it is empty.
      const bool folder = open_error != ENOTDIR && open_error != ELOOP;
      if (::unlinkat(here.get(), name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        leave(path_of(name), errno == ENOTEMPTY || errno == EEXIST ? open_error : errno);
      continue;
    }
    auto place = place_of(child.get());
    if (!place || !same_mount(*place, device, mount_)) {
      leave(path_of(name), place ? 0 : errno);
      continue;
    }
    // A folder that must stay can be moved in while the removal runs: it is told by who it is,
    // as the folder removed was at the start.
    if (auto mark = kept.mark_of(place->identity)) {
      leave(path_of(name), 0, mark);
      continue;
    }
    here = std::move(child);
    way_down.push_back(Level{place->identity, std::move(name), {}, false});
    enter();
  }

  // The folder itself, from the folder it is in now: unless something in it stays, or it is
  // where a file system is mounted, which stays, emptied.
  if (way_down.back().keeps_something) return outcome;
  FileDescriptor parent = open_above(here.get());
  auto above = parent.valid() ? place_of(parent.get()) : std::nullopt;
  if (!above) {
    leave(shown_as, errno);
    return outcome;
  }
  if (!same_mount(*above, device, mount_)) return outcome;
  auto name = name_in(parent.get(), identity_, fs::path(shown_as).filename().string());
  if (!name)
    leave(shown_as, ENOENT);
  else if (::unlinkat(parent.get(), name->c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    leave(shown_as, errno);
  return outcome;
}

FolderOpening open_for_removal(const std::string& path) {
  FolderOpening opening;
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    const int error = errno;
    // The system answers a link in the last part as no folder (O_DIRECTORY is checked first)
    // or as a link.
    struct stat info {};
    if ((error == ENOTDIR || error == ELOOP) && ::lstat(path.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode)) {
      std::error_code unread;
      fs::path target = fs::read_symlink(path, unread);
      if (unread)
        opening.error = unread.value();
      else
        opening.link = std::move(target).string();
    } else if (error != ENOENT && error != ENOTDIR) {
      opening.error = error;
    }
    return opening;
  }
  auto place = place_of(folder.get());
  if (!place) {
    opening.error = errno;
    return opening;
  }
  opening.folder.emplace(std::move(folder), place->identity, place->mount);
  return opening;
}

}  // namespace velnora::platform
