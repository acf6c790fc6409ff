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

// The largest part of a dictionary (LZMA, XZ) or window (Zstandard) that an entry's data may reach:
// what 7-Zip's -mx9 writes, twice what the zstd command decodes by default. The decoder allowance
// holds one of this size.
inline constexpr std::uint64_t kLargestWindow = std::uint64_t{256} << 20;

// What an entry's decoder will hold beyond the small buffers every decoder keeps.
struct DecoderNeed {
  // Bytes to take from the decoder allowance before the entry starts: the part of the dictionary
  // or window the entry's data reaches (never more than its size) and the decoder's state; 0 when
  // the decoder's small buffers cover them.
  std::size_t charge = 0;
  // What the decoder is held to, as the header declares it. LZMA: the dictionary it uses (never
  // larger than the entry). XZ: liblzma's memory limit, what the first block needs. Zstandard:
  // the largest window (a power of two), from the first frame. A later XZ block or Zstandard
  // frame that needs more fails the entry.
  std::uint64_t limit = 0;
};

// Reads the start of the entry's data through `archive` to learn what its decoder will hold. An
// entry whose data would reach more than kLargestWindow of its dictionary or window is refused
// with what it needs ("... needs a 300 MiB dictionary; at most 256 MiB"), and so is a Zstandard
// window larger than libzstd decodes at all. Headers too damaged to tell need nothing: decoding
// them fails with the decoder's own text.
Result<DecoderNeed> decoder_need(const DirectoryEntry& entry, ArchiveSource& archive);

// Decodes entries one after another, reusing its buffers and library states between them.
// Memory stays bounded: a deflate entry is inflated whole (faster) only when it is small and its
// buffers fit in `budget` beside what other work holds; otherwise it streams. The buffers, and the
// budget they took, are kept until the decoder goes or let_go(). An entry's dictionary or window is
// held in `decoders`, the decoder allowance, for that entry alone: take_room() or give_room()
// before decode().
class EntryDecoder {
 public:
  EntryDecoder(MemoryBudget& budget, MemoryBudget& decoders);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Takes the room `need` asks for from the decoder allowance when it is there now; false takes
  // nothing.
  bool take_room(const DecoderNeed& need);
  // Room for the next entry that the decoder allowance gave after a wait.
  void give_room(BudgetLease room);
  // Gives back everything the decoder holds of either allowance: the whole-entry buffers (and the
  // growth of `input`'s buffer made for them) and any room, so that it holds nothing while it
  // waits.
  void let_go(ArchiveSource& input);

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
