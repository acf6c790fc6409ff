#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace velnora::zip {

// A whole file mapped read-only, to hand an archive on disk to extract_archive without copying it.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path);
  // Maps the file open at `fd` (for example an unnamed temporary file); `fd` may be closed after.
  static Result<MappedFile> map(int fd);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  void unmap();

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace velnora::zip
