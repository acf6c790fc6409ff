#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/memory_budget.hpp"
#include "common/result.hpp"
#include "zip/input_feed.hpp"

namespace velnora::zip {

// Takes an entry's decoded bytes in order, in chunks.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual Status put(std::span<const unsigned char> bytes) = 0;
};

// Whether entries of this compression method can be decoded.
bool method_supported(std::uint16_t method);

// Decodes entries one after another, reusing its buffers and library states between them.
// Memory stays bounded: a deflate entry is inflated whole (faster) only when it is small and its
// buffers fit in `budget` beside what other work holds; otherwise it streams. The buffers, and the
// budget they took, are kept until the decoder goes.
class EntryDecoder {
 public:
  explicit EntryDecoder(MemoryBudget& budget);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Decodes the bytes of `input`, compressed with `method`, into `sink`. `size` is the declared
  // uncompressed size: decoding stops once the data is complete, and never produces much more than
  // `size` bytes before the sink refuses them. The caller checks that exactly `size` bytes arrived.
  Status decode(std::uint16_t method, InputFeed& input, std::uint64_t size, ChunkSink& sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velnora::zip
