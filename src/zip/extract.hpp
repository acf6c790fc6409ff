#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "common/memory_budget.hpp"
#include "common/result.hpp"

namespace velnora {

struct ExtractOptions {
  // Whole-entry decode buffers are taken from this budget; an entry whose buffers do not fit
  // streams instead. So are the dictionaries and windows of LZMA, XZ and Zstandard entries, each
  // for its own entry: an entry whose dictionary or window does not fit waits for room.
  MemoryBudget* budget = &MemoryBudget::process();
};

// Unpacks a ZIP archive held in memory into `folder`, entry by entry in central-directory order.
// The central directory is read a record at a time, twice (once to check it whole, once to unpack),
// so memory does not grow with the number of entries.
// Nothing is ever written outside `folder`: names that would leave it are refused and no symbolic
// link is followed inside it. An archive holding a path that would be longer than the system allows
// once joined onto `folder` is refused before anything is written. Every entry that is not a folder
// becomes a plain file, written without a name and linked into place whole, so two extractions
// writing the same path never mix their data and a killed one leaves no part-written file. The
// first failure ends the extraction; what was written before it stays.
//
// Error texts: "invalid Zip archive: ..." for a damaged container, "unsupported Zip archive: ..."
// for an unsupported method, an encrypted entry or one whose dictionary or window passes
// zip::kLargestWindow, "i/o error: ..." when a record lies past the end
// of the archive or the archive cannot be read, "Invalid checksum" when an entry's CRC-32 does not
// match (the file is left written), "out of memory while unpacking" when memory runs out, the
// decoder's text for damaged compressed data and the file system's text for a failed write.
Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder,
                       const ExtractOptions& options = {});

// The same for the archive in the first `size` bytes of the file open at `fd` (which stays the
// caller's). The file is read in small pieces into two reused buffers, one for the central
// directory and one for the entries, each going front to back: however large the file is, little of
// it is held in memory, and each of its bytes is read about once (a central directory of more than
// a few MiB twice).
Status extract_archive_file(int fd, std::uint64_t size, const std::filesystem::path& folder,
                            const ExtractOptions& options = {});

// The same for the archive file at `archive`.
Status extract_archive_file(const std::filesystem::path& archive,
                            const std::filesystem::path& folder,
                            const ExtractOptions& options = {});

// An extraction as above that, instead of waiting, stops before an entry whose dictionary or window
// the budget cannot give at once, and goes on from there when handed that room: for callers whose
// threads must not wait (a bounded pool, which what the budget waits for may need).
class Extraction {
 public:
  // The archive held in `archive`, which must stay until the extraction ends or read_from_file().
  Extraction(std::span<const unsigned char> archive, std::filesystem::path folder,
             const ExtractOptions& options = {});
  // The archive in the first `size` bytes of the file open at `fd`, which stays the caller's.
  Extraction(int fd, std::uint64_t size, std::filesystem::path folder,
             const ExtractOptions& options = {});
  ~Extraction();
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // Unpacks on: true once every entry is unpacked, a failure at the first one met. False when the
  // next entry needs room that the budget cannot give now: the extraction then holds nothing of
  // the budget, room_wanted() says how much it needs, and run() goes on after give_room(). Running
  // out of memory throws std::bad_alloc.
  Result<bool> run();
  std::size_t room_wanted() const;
  void give_room(BudgetLease room);

  // Reads the archive, so far held in memory, from the file open at `fd` (which stays the
  // caller's) from now on: the file holds the same bytes, and the memory may go.
  void read_from_file(int fd);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velnora
