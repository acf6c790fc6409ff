#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velnora::zip {

// A file being written inside its folder, without a name until commit() links it into place (a
// process killed before then leaves nothing behind). Where the file system cannot make unnamed
// files it is written under a temporary name and renamed into place instead. Destroying it
// uncommitted removes it.
class PendingFile {
 public:
  PendingFile(int folder_fd, int fd, std::string temp_name, std::string final_name,
              std::string path);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  ~PendingFile();

  Status write(std::span<const unsigned char> bytes);
  Status commit();

 private:
  void discard();

  Status link_into_place();

  int folder_fd_;  // borrowed from the OutputFolder
  int fd_;
  std::string temp_name_;  // empty for an unnamed file
  std::string final_name_;
  std::string path_;  // relative path, for error texts
};

// The folder an archive is unpacked into. Everything is created relative to its open descriptor,
// one path component at a time, without following any symbolic link: nothing lands outside it.
// Only the deepest folder of the last path stays open, so nesting costs no descriptors.
class OutputFolder {
 public:
  // Opens `folder`, creating it and its missing parents first.
  static Result<OutputFolder> open(const std::filesystem::path& folder);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  ~OutputFolder();

  // Creates the folder at `components` with its missing parents; an existing folder is fine.
  Status make_folder(const std::vector<std::string_view>& components);
  // Creates the parent folders of the file at `components` (not empty), then a pending file in the
  // last of them that becomes the file on commit(). It must be committed or dropped before the
  // next call.
  Result<PendingFile> create_file(const std::vector<std::string_view>& components);

 private:
  explicit OutputFolder(int root_fd);
  // The descriptor of the folder at the first `depth` components, created where missing.
  Result<int> descend(const std::vector<std::string_view>& components, std::size_t depth);
  void close_chain();

  int root_fd_;
  // The last folder path opened below the root and the descriptor of its deepest folder, reused
  // while entries go on in that folder or below it.
  std::vector<std::string> chain_names_;
  int chain_fd_ = -1;
  std::uint64_t temp_seed_;
  std::uint64_t temp_counter_ = 0;
};

}  // namespace velnora::zip
