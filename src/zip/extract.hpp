#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "common/memory_budget.hpp"
#include "common/result.hpp"

namespace velnora {

struct ExtractOptions {
  // Whole-entry decode buffers are taken from this budget; an entry whose buffers do not fit
  // streams instead.
  MemoryBudget* budget = &MemoryBudget::process();
  // The dictionaries and windows of LZMA, XZ and Zstandard entries are taken from this allowance,
  // each for its own entry: an entry whose need does not fit waits for room. Stored, deflate,
  // Deflate64 and bzip2 entries take nothing of it.
  MemoryBudget* decoders = &MemoryBudget::decoders();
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
// for an unsupported method, an encrypted entry or one whose data would reach more than
// zip::kLargestWindow of its dictionary or window, "i/o error: ..." when a record lies past the end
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

// An extraction as above that, instead of waiting on its thread, stops before an entry whose
// dictionary or window the decoder allowance cannot give at once, and goes on from there once it
// has that room: for callers whose threads must not wait (a bounded pool, which others need).
class Extraction {
 public:
  // The archive held in `archive`, which must stay until the extraction ends or wait_for_room()
  // has it moved to a file.
  Extraction(std::span<const unsigned char> archive, std::filesystem::path folder,
             const ExtractOptions& options = {});
  // The archive in the first `size` bytes of the file open at `fd`, which stays the caller's.
  Extraction(int fd, std::uint64_t size, std::filesystem::path folder,
             const ExtractOptions& options = {});
  ~Extraction();
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  // Unpacks on: true once every entry is unpacked, a failure at the first one met. False when the
  // next entry needs decoder room that is not free now: then call wait_for_room(). Running out of
  // memory throws std::bad_alloc.
  Result<bool> run();

  // Moves an archive held in memory to a file, whose descriptor it answers (the file stays the
  // caller's, holding the same bytes; the memory may then go).
  using MoveToFile = std::function<Result<int>()>;

  // The one wait of an extraction, after run() answered false. Whoever waits holds nothing, so
  // that the room it waits for always comes: the extraction first gives back its whole-entry
  // buffers, and has `move_to_file` move an archive held in memory to a file (its failure is
  // answered, and nothing waits); without `move_to_file` the archive is the caller's memory, which
  // no allowance counts, and stays. Then it queues for its next entry's room, first come first
  // served, and once the room is its own calls `resume`: at once, on this thread, when the room is
  // free; else later, on the thread that gives it back, which must not be kept waiting (hand the
  // extraction to a thread that calls run() again). `resume` must not throw.
  Status wait_for_room(const MoveToFile& move_to_file, std::function<void()> resume);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velnora
