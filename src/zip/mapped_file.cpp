/*
 * Maps a regular file and gives the mapping one owner: open() lends map() a descriptor, moves pass
 * the address on, and the last holder unmaps it.
 */
#include "zip/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace velnora::zip {
namespace {

Error map_error(const std::string& what, int err) {
  return make_error(what + ": " + std::generic_category().message(err));
}

}  // namespace

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return map_error("failed to open \"" + path.string() + "\"", errno);
  auto mapped = map(fd);
  ::close(fd);
  return mapped;
}

Result<MappedFile> MappedFile::map(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return map_error("failed to read the file's size", errno);
  // Only a regular file's st_size tells how many bytes there are to map.
  if (!S_ISREG(st.st_mode)) return map_error("failed to map the file", EINVAL);
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file gets no mapping and bytes() is empty.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return map_error("failed to map the file", errno);
  // Read front to back once: read ahead eagerly and let pages go soon after.
  ::madvise(data, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const unsigned char*>(data), size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
  // Without this both destructors would unmap the same range.
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Frees the old mapping before its address is overwritten and lost.
    unmap();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  // Null after an empty file or a move, when there is nothing to unmap.
  if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace velnora::zip
