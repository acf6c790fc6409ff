#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/memory_budget.hpp"
#include "common/result.hpp"
#include "download/http_client.hpp"

namespace velnora {

// The downloaded bytes of one part, in memory or in an unnamed file. A file is read
// through its descriptor, never mapped: a mapping's read pages would stay resident, and
// mapping can fail where reading cannot. Closed when it goes.
class ArchiveBytes {
 public:
  ArchiveBytes() = default;
  // `lease` accounts for `bytes` and is given back with them.
  explicit ArchiveBytes(std::vector<unsigned char> bytes, BudgetLease lease = {});
  // The first `size` bytes of the file open at `fd`; takes the descriptor.
  ArchiveBytes(int fd, std::size_t size);
  ArchiveBytes(ArchiveBytes&& other) noexcept;
  ArchiveBytes& operator=(ArchiveBytes&& other) noexcept;
  ~ArchiveBytes();

  // The bytes when held in memory; empty when they are in a file.
  std::span<const unsigned char> bytes() const { return memory_; }
  std::size_t size() const { return fd_ >= 0 ? file_size_ : memory_.size(); }
  // The file holding the bytes; -1 when they are in memory.
  int file() const { return fd_; }

  // Moves bytes held in memory to an unnamed temporary file in `folder`, giving their memory,
  // and the budget it took, back. Bytes in a file stay where they are.
  Status move_to_file(const std::filesystem::path& folder);

 private:
  void release();
  std::vector<unsigned char> memory_;
  BudgetLease lease_;
  int fd_ = -1;
  std::size_t file_size_ = 0;
};

// Receives a part's body: kept in memory while it stays within `memory_limit` bytes
// and its share of `budget` (shared by every part being received or unpacked); a body
// that would pass either goes to an unnamed temporary file in `spill_folder` as it
// arrives, what was held first (nothing is left behind whatever happens). So memory
// stays bounded however many parts run, and a product larger than the machine's
// memory installs.
class PartBody final : public http::BodySink {
 public:
  PartBody(std::filesystem::path spill_folder, std::size_t memory_limit, MemoryBudget& budget);
  ~PartBody() override;

  void begin(std::optional<std::size_t> announced_size) override;
  bool write(std::span<const unsigned char> bytes) override;
  std::string error() const override { return error_; }

  // The whole body, once the transfer has ended well.
  Result<ArchiveBytes> finish();

 private:
  bool hold(std::size_t total);
  bool spill();
  bool write_all(std::span<const unsigned char> bytes);

  std::filesystem::path spill_folder_;
  std::size_t memory_limit_;
  BudgetLease lease_;
  std::vector<unsigned char> memory_;
  int fd_ = -1;
  std::size_t file_size_ = 0;
  std::string error_;
};

}  // namespace velnora
