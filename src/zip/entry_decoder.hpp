#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/memory_budget.hpp"
#include "common/result.hpp"
#include "zip/archive_source.hpp"
#include "zip/input_feed.hpp"
#include "zip/zip_directory.hpp"

namespace velnora::zip {

// Takes an entry's decoded bytes in order, in chunks.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual Status put(std::span<const unsigned char> bytes) = 0;
};

// Whether entries of this compression method can be decoded.
bool method_supported(std::uint16_t method);

// The largest dictionary (LZMA, XZ) or window (Zstandard) an entry's decoder may use: what xz -9
// makes. Held in memory beside the application, a larger one would take it past its goal.
inline constexpr std::uint64_t kLargestWindow = std::uint64_t{64} << 20;

// What an entry's decoder will hold beyond the small buffers every decoder keeps.
struct DecoderNeed {
  // Bytes to take from the memory budget before the entry starts; 0 when the decoder's small
  // buffers cover them.
  std::size_t charge = 0;
  // What the decoder is held to. LZMA: the dictionary it uses (the declared one, but never
  // larger than the entry). XZ: liblzma's memory limit, what the first block needs. Zstandard:
  // the largest window (a power of two), from the first frame. A later XZ block or Zstandard
  // frame that needs more fails the entry.
  std::uint64_t limit = 0;
};

// Reads the start of the entry's data through `archive` to learn what its decoder will hold. An
// entry whose dictionary or window passes kLargestWindow is refused with what it needs ("... needs
// a 4096 MiB dictionary; at most 64 MiB"). Headers too damaged to tell need nothing: decoding them
// fails with the decoder's own text.
Result<DecoderNeed> decoder_need(const DirectoryEntry& entry, ArchiveSource& archive);

// Decodes entries one after another, reusing its buffers and library states between them.
// Memory stays bounded: a deflate entry is inflated whole (faster) only when it is small and its
// buffers fit in `budget` beside what other work holds; otherwise it streams. The buffers, and the
// budget they took, are kept until the decoder goes or drop_whole_buffers(). An entry's dictionary
// or window is held in `budget` for that entry alone: take_room() or give_room() before decode().
class EntryDecoder {
 public:
  explicit EntryDecoder(MemoryBudget& budget);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Takes the room `need` asks for from the budget when it is there now; false takes nothing.
  bool take_room(const DecoderNeed& need);
  // Room for the next entry that the budget gave after a wait.
  void give_room(BudgetLease room);
  // Gives back the whole-entry buffers (and the growth of `input`'s buffer made for them) with
  // their budget, so that the extraction holds nothing of it while it waits for room.
  void drop_whole_buffers(ArchiveSource& input);

  // Decodes the data of `entry` from `input` into `sink`, within `need`, whose room must be held.
  // Decoding stops once the entry's declared uncompressed size is complete, and never produces
  // much more than that before the sink refuses it; the caller checks that exactly that many bytes
  // arrived. The room is given back when decoding ends.
  Status decode(const DirectoryEntry& entry, const DecoderNeed& need, InputFeed& input,
                ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velnora::zip
