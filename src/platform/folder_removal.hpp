#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/file_descriptor.hpp"

// Deleting a folder without being led anywhere else. Folders are told apart by identity
// (device and inode), never by path, so that a folder reached by another spelling, a link or a
// bind mount is known for what it is; the folder to delete is opened once and everything is
// deleted relative to that open folder, links never followed, so that a folder on its path
// swapped for a link afterwards leads nowhere.
//
// Linux backend: folder_removal_linux.cpp. A Windows backend maps them as:
//   FileIdentity      -> volume serial number and file index of GetFileInformationByHandle
//   open_for_removal  -> CreateFileW with FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT
//   the way up        -> the handle's parent through GetFinalPathNameByHandleW, opened the same way
//   removal           -> NtCreateFile relative to the open folder's handle, each item deleted
//                        through FILE_DISPOSITION_INFORMATION_EX on its own handle
//   a mount point     -> a junction or volume mount point (a reparse point): left as it is
namespace velnora::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Folders marked with a number (the caller's reason for keeping them), each together with every
// folder above it up to the root.
class MarkedFolders {
 public:
  // Marks with `mark`, where no earlier mark is: the folder `path` leads to, every folder its
  // text passes through on the way (for "/a/L/b" with L a link: "/", "/a", where "/a/L" leads
  // and where "/a/L/b" leads), and every folder above each of them. Relative paths start at the
  // working folder. What does not exist or cannot be reached is skipped.
  void mark_way_to(const std::filesystem::path& path, std::size_t mark);
  std::optional<std::size_t> mark_of(const FileIdentity& folder) const;

 private:
  void mark_up_from(FileDescriptor folder, std::size_t mark);

  std::map<FileIdentity, std::size_t> marks_;
  // Folders whose whole way up to the root is marked: a later walk stops there.
  std::set<FileIdentity> up_to_root_;
};

// What could not be deleted.
struct LeftItem {
  std::string path;
  // The system's error number; 0 for a folder that is never entered: a mount point (another
  // file system or a bind mount) or a marked folder.
  int error = 0;
  // The mark of a marked folder.
  std::optional<std::size_t> mark;

  bool is_mount_point() const { return error == 0 && !mark; }
};

struct RemovalOutcome {
  // Items that could not be deleted, each for its own reason; the folders that hold them stay
  // too and are not counted.
  std::size_t left = 0;
  std::optional<LeftItem> first;
  // The first mount point left, and the first marked folder met, when there are.
  std::optional<std::string> first_mount;
  std::optional<LeftItem> first_marked;
};

// A folder opened once for removal.
class FolderToRemove {
 public:
  FolderToRemove(FileDescriptor folder, FileIdentity identity, std::uint64_t mount)
      : folder_(std::move(folder)), identity_(identity), mount_(mount) {}

  const FileIdentity& identity() const { return identity_; }

  // The folders mounted inside this one now (another file system, or a bind mount of a folder
  // from anywhere), as the system's mount table lists them.
  std::vector<FileIdentity> mounted_inside() const;

  // Deletes everything in the folder, then the folder itself from the folder it is in now.
  // Nothing is reached through a link, and nothing on another mount is entered or deleted: a
  // mount point inside is left with what is on it. A folder marked in `kept` (one moved in
  // while the removal runs) is left with what it holds. What cannot be deleted stays, and the
  // rest goes all the same. A folder that is itself a mount point is emptied and stays.
  // `shown_as` is the folder's path as named, for the paths of the items left.
  RemovalOutcome remove(const std::string& shown_as, const MarkedFolders& kept) &&;

 private:
  FileDescriptor folder_;
  FileIdentity identity_;
  std::uint64_t mount_;
};

// What opening a path for removal found: the folder; or, where the last part of the path is a
// link (never followed there; links before it are), the link's target as it reads; or none of
// them when there is no folder there (nothing by that name, or a file); or the system's error
// number when that could not be told (a path longer than the system allows, a folder that may
// not be read).
struct FolderOpening {
  std::optional<FolderToRemove> folder;
  std::optional<std::string> link;
  int error = 0;
};
FolderOpening open_for_removal(const std::string& path);

}  // namespace velnora::platform
