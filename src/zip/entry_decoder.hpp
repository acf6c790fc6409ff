#pragma once

#include <cstdint>
#include <memory>
#include <span>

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
// Memory stays bounded: only entries up to a few MiB are inflated whole, larger ones stream.
class EntryDecoder {
 public:
  EntryDecoder();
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
