/*
 * Collects a downloaded body in memory and moves it to an unnamed file once the part's limit or
 * the shared budget refuses more. PartBody takes the bytes through begin and write, and finish
 * hands the result over as an ArchiveBytes. In both classes fd_ tells where the bytes are: -1
 * means memory_, anything else means the file. The first failure stays in error_, so later writes
 * are refused and finish reports it.
 */
#include "download/part_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/file_descriptor.hpp"
#include "download/install_steps.hpp"

namespace velnora {
namespace {

// An unnamed file in `folder`; where the file system cannot make one, a named one
// that is unlinked at once.
int open_unnamed_file(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp overwrites the six X's in place, so the same string then names the created file for
  // unlink.
  std::string pattern = (folder / ".velnora-part-XXXXXX").string();
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

ArchiveBytes::ArchiveBytes(std::vector<unsigned char> bytes, BudgetLease lease)
    : memory_(std::move(bytes)), lease_(std::move(lease)) {}

ArchiveBytes::ArchiveBytes(int fd, std::size_t size) : fd_(fd), file_size_(size) {}

ArchiveBytes::ArchiveBytes(ArchiveBytes&& other) noexcept
    : memory_(std::move(other.memory_)),
      lease_(std::move(other.lease_)),
      fd_(std::exchange(other.fd_, -1)),
      file_size_(std::exchange(other.file_size_, 0)) {}

ArchiveBytes& ArchiveBytes::operator=(ArchiveBytes&& other) noexcept {
  // release() would throw away the very bytes being moved if an object were assigned to itself.
  if (this != &other) {
    release();
    memory_ = std::move(other.memory_);
    lease_ = std::move(other.lease_);
    fd_ = std::exchange(other.fd_, -1);
    file_size_ = std::exchange(other.file_size_, 0);
  }
  return *this;
}

ArchiveBytes::~ArchiveBytes() { release(); }

Status ArchiveBytes::move_to_file(const std::filesystem::path& folder) {
  if (fd_ >= 0) return {};
  const int fd = open_unnamed_file(folder);
  if (fd < 0) return make_error(last_file_error_text());
  const std::string_view bytes(reinterpret_cast<const char*>(memory_.data()), memory_.size());
  // fd_ is still unset here, so after a failed write the object goes on holding its bytes in
  // memory.
  if (const int failed = write_all(fd, bytes); failed != 0) {
    ::close(fd);
    return make_error(file_error_text(std::error_code(failed, std::generic_category())));
  }
  // The size has to be read before release(), which empties memory_ and zeroes file_size_.
  const std::size_t size = memory_.size();
  release();
  fd_ = fd;
  file_size_ = size;
  return {};
}

void ArchiveBytes::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  file_size_ = 0;
  memory_.clear();
  memory_.shrink_to_fit();
  lease_.release();
}

PartBody::PartBody(std::filesystem::path spill_folder, std::size_t memory_limit,
                   MemoryBudget& budget)
    : spill_folder_(std::move(spill_folder)), memory_limit_(memory_limit), lease_(budget) {}

PartBody::~PartBody() {
  if (fd_ >= 0) ::close(fd_);
}

void PartBody::begin(std::optional<std::size_t> announced_size) {
  if (!announced_size) return;
  try {
    if (!hold(*announced_size)) spill();  // a failure shows at the first write
  } catch (const std::bad_alloc&) {
    error_ = "out of memory: cannot hold a body of " + std::to_string(*announced_size) + " bytes";
  }
}

// Makes room for `total` bytes in memory, within the part's limit and the budget;
// false when either refuses. Throws std::bad_alloc when memory itself runs out.
bool PartBody::hold(std::size_t total) {
  if (total <= memory_.capacity()) return true;
  if (total > memory_limit_) return false;
  // Grow by doubling where the budget allows, else just enough.
  std::size_t room = std::max(total, std::min(memory_limit_, memory_.capacity() * 2));
  // With a limit of 100 and a capacity of 40, a total of 50 first asks for 80, then for 50 if the
  // budget refuses. At a capacity of 60 the doubling is cut to 100.
  if (!lease_.grow_to(room)) {
    room = total;
    if (!lease_.grow_to(room)) return false;
  }
  memory_.reserve(room);
  return true;
}

bool PartBody::spill() {
  if (fd_ >= 0) return true;
  fd_ = open_unnamed_file(spill_folder_);
  if (fd_ < 0) {
    error_ = last_file_error_text();
    return false;
  }
  // The held bytes go out first, so the file keeps the body's order. Their lease is released only
  // after the vector is freed.
  std::vector<unsigned char> held = std::move(memory_);
  memory_ = {};
  const bool written = write_all(held);
  held = {};
  lease_.release();
  return written;
}

bool PartBody::write_all(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = last_file_error_text();
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on with the rest and counts only
    // what was written.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    file_size_ += static_cast<std::size_t>(written);
  }
  return true;
}

bool PartBody::write(std::span<const unsigned char> bytes) {
  if (!error_.empty()) return false;
  if (fd_ >= 0) return write_all(bytes);
  try {
    // When room is refused, memory_ has not changed yet: spill() writes the earlier bytes and
    // these follow.
    if (!hold(memory_.size() + bytes.size())) return spill() && write_all(bytes);
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    error_ = "out of memory after " + std::to_string(memory_.size()) + " bytes of the body";
    return false;
  }
  return true;
}

Result<ArchiveBytes> PartBody::finish() {
  if (!error_.empty()) return make_error(error_);
  // A body that never spilled, even an empty one, is returned in memory together with its lease.
  if (fd_ < 0) return ArchiveBytes(std::move(memory_), std::move(lease_));
  // Taking fd_ out leaves -1 behind, so the destructor does not close the descriptor now owned by
  // the result.
  return ArchiveBytes(std::exchange(fd_, -1), file_size_);
}

}  // namespace velnora
