#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velnora::zip {

// A file being written under a temporary name inside its folder; commit() renames it into place.
// Destroying it uncommitted removes the temporary file.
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

  int folder_fd_;  // borrowed from the OutputFolder
  int fd_;
  std::string temp_name_;
  std::string final_name_;
  std::string path_;  // relative path, for error texts
};

// The folder an archive is unpacked into. Everything is created relative to its open descriptor,
// one path component at a time, without following any symbolic link: nothing lands outside it.
class OutputFolder {
 public:
  // Opens `folder`, creating it and its missing parents first.
  static Result<OutputFolder> open(const std::filesystem::path& folder);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  ~OutputFolder();

  // Creates the folder at `components` with its missing parents; an existing folder is fine.
  Status make_folder(const std::vector<std::string_view>& components);
  // Creates the parent folders of the file at `components` (not empty), then a temporary file in
  // the last of them that becomes the file on commit().
  Result<PendingFile> create_file(const std::vector<std::string_view>& components);

 private:
  explicit OutputFolder(int root_fd);
  // The descriptor of the folder at the first `depth` components, created where missing.
  Result<int> descend(const std::vector<std::string_view>& components, std::size_t depth);
  void close_chain_from(std::size_t depth);

  int root_fd_;
  // The last folder chain opened below the root, reused while entries share a path prefix.
  std::vector<std::string> chain_names_;
  std::vector<int> chain_fds_;
  std::uint64_t temp_seed_;
  std::uint64_t temp_counter_ = 0;
};

}  // namespace velnora::zip
