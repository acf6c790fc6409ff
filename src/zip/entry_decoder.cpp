#include "zip/entry_decoder.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "zip/deflate64.hpp"
#include "zip/output_buffer.hpp"
#include "zip/zip_directory.hpp"

namespace velnora::zip {
namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDeflate64 = 9;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kZstd = 93;
constexpr std::uint16_t kXz = 95;

// Streaming decoders hand out this much at a time: small enough to stay in the CPU cache between
// decoding, checksumming and writing.
constexpr std::size_t kChunk = 256 * 1024;
// Deflate entries below this size are inflated whole by the faster whole-buffer decoder when their
// buffers fit in the memory budget; the others stream.
constexpr std::uint64_t kWholeInflateLimit = 32ull * 1024 * 1024;
// Stored data is handed out in slices of this size straight from the archive.
constexpr std::size_t kStoredSlice = 1024 * 1024;

Error damaged(const char* codec, const std::string& what) {
  return make_error(std::string("damaged ") + codec + " data: " + what);
}

Error out_of_memory() { return make_error("out of memory while unpacking"); }

const char* lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "memory limit reached";
    case LZMA_FORMAT_ERROR:
      return "not in the xz format";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_DATA_ERROR:
      return "corrupt compressed data";
    case LZMA_BUF_ERROR:
      return "unexpected end of compressed data";
    default:
      return "decoder failure";
  }
}

const char* isal_text(int ret) {
  switch (ret) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "distance too far back";
    default:
      return "invalid compressed data";
  }
}

const char* bzip2_text(int ret) {
  switch (ret) {
    case BZ_DATA_ERROR_MAGIC:
      return "not in the bzip2 format";
    case BZ_MEM_ERROR:
      return "out of memory";
    default:
      return "corrupt compressed data";
  }
}

}  // namespace

bool method_supported(std::uint16_t method) {
  switch (method) {
    case kStored:
    case kDeflate:
    case kDeflate64:
    case kBzip2:
    case kLzma:
    case kZstd:
    case kXz:
      return true;
    default:
      return false;
  }
}

struct EntryDecoder::State {
  explicit State(MemoryBudget& budget) : lease(budget) {}

  std::vector<unsigned char> chunk = std::vector<unsigned char>(kChunk);
  OutputBuffer whole;
  // What the whole-entry buffers (`whole` and the growth of the input's) took from the budget.
  BudgetLease lease;
  std::size_t input_leased = 0;
  std::vector<unsigned char> window;
  libdeflate_decompressor* deflater = nullptr;
  std::unique_ptr<inflate_state> isal;
  ZSTD_DCtx* zstd = nullptr;

  ~State() {
    if (deflater) libdeflate_free_decompressor(deflater);
    if (zstd) ZSTD_freeDCtx(zstd);
  }

  Status stored(InputFeed& input, ChunkSink& sink) {
    while (input.remaining())
      if (auto st = sink.put(input.next(kStoredSlice)); !st) return st;
    return {};
  }

  // Makes room to inflate the entry whole, within the budget; false when it must stream.
  bool make_room_for_whole(InputFeed& input, std::uint64_t size) {
    if (size >= kWholeInflateLimit || input.size() >= kWholeInflateLimit) return false;
    if (!deflater && !(deflater = libdeflate_alloc_decompressor())) return false;
    // One byte more than declared shows an entry that holds more data than it says.
    const std::size_t out = whole.capacity_after(size + 1);
    const std::size_t in = input_leased + input.whole_growth();
    if (!lease.grow_to(out + in)) return false;
    // The lease stays as taken even when memory then fails: counting too much is harmless.
    if (!whole.reserve(size + 1) || !input.reserve_whole()) return false;
    input_leased = in;
    return true;
  }

  Status deflate_whole(InputFeed& input, std::uint64_t size, ChunkSink& sink) {
    auto data = input.rest();
    std::size_t in_used = 0, out_made = 0;
    auto ret = libdeflate_deflate_decompress_ex(deflater, data.data(), data.size(), whole.data(),
                                                size + 1, &in_used, &out_made);
    if (ret == LIBDEFLATE_INSUFFICIENT_SPACE)
      out_made = size + 1;
    else if (ret != LIBDEFLATE_SUCCESS)
      return damaged("deflate", "invalid compressed data");
    return sink.put(std::span(whole.data(), out_made));
  }

  Status deflate_stream(InputFeed& input, ChunkSink& sink) {
    if (!isal) isal = std::make_unique<inflate_state>();
    isal_inflate_init(isal.get());
    isal->crc_flag = ISAL_DEFLATE;
    for (;;) {
      if (isal->avail_in == 0 && input.remaining()) {
        auto piece = input.next();
        isal->next_in = const_cast<unsigned char*>(piece.data());
        isal->avail_in = static_cast<std::uint32_t>(piece.size());
      }
      bool input_left = isal->avail_in > 0;
      isal->next_out = chunk.data();
      isal->avail_out = static_cast<std::uint32_t>(chunk.size());
      int ret = isal_inflate(isal.get());
      if (ret < 0) return damaged("deflate", isal_text(ret));
      std::size_t made = chunk.size() - isal->avail_out;
      if (made)
        if (auto st = sink.put(std::span(chunk.data(), made)); !st) return st;
      if (isal->block_state == ISAL_BLOCK_FINISH) return {};
      if (!input_left && made == 0) return damaged("deflate", "unexpected end of compressed data");
    }
  }

  Status bzip2(InputFeed& input, ChunkSink& sink) {
    bz_stream bs{};
    if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return out_of_memory();
    struct End {
      bz_stream* s;
      ~End() { BZ2_bzDecompressEnd(s); }
    } end{&bs};
    for (;;) {
      if (bs.avail_in == 0 && input.remaining()) {
        auto piece = input.next();
        bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
        bs.avail_in = static_cast<unsigned>(piece.size());
      }
      bool input_left = bs.avail_in > 0;
      bs.next_out = reinterpret_cast<char*>(chunk.data());
      bs.avail_out = static_cast<unsigned>(chunk.size());
      int ret = BZ2_bzDecompress(&bs);
      std::size_t made = chunk.size() - bs.avail_out;
      if (made)
        if (auto st = sink.put(std::span(chunk.data(), made)); !st) return st;
      if (ret == BZ_STREAM_END) return {};
      if (ret == BZ_MEM_ERROR) return out_of_memory();
      if (ret != BZ_OK) return damaged("bzip2", bzip2_text(ret));
      if (!input_left && made == 0) return damaged("bzip2", "unexpected end of compressed data");
    }
  }

  // Runs an initialised liblzma stream over the rest of the input.
  Status lzma_run(lzma_stream& ls, const char* codec, InputFeed& input, ChunkSink& sink) {
    for (;;) {
      if (ls.avail_in == 0 && input.remaining()) {
        auto piece = input.next();
        ls.next_in = piece.data();
        ls.avail_in = piece.size();
      }
      ls.next_out = chunk.data();
      ls.avail_out = chunk.size();
      lzma_ret ret = lzma_code(&ls, input.remaining() ? LZMA_RUN : LZMA_FINISH);
      std::size_t made = chunk.size() - ls.avail_out;
      if (made)
        if (auto st = sink.put(std::span(chunk.data(), made)); !st) return st;
      if (ret == LZMA_STREAM_END) return {};
      if (ret == LZMA_MEM_ERROR) return out_of_memory();
      if (ret != LZMA_OK) return damaged(codec, lzma_text(ret));
    }
  }

  Status lzma(InputFeed& input, std::uint64_t size, ChunkSink& sink) {
    // A 2-byte version, the 2-byte size of the properties (5), then the properties and raw LZMA1.
    auto header = input.next(9);
    if (header.size() < 9 || (header[2] | (header[3] << 8)) != 5)
      return damaged("LZMA", "invalid header");
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, header.data() + 4, 5) != LZMA_OK)
      return damaged("LZMA", "invalid properties");
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // The dictionary never needs to exceed the data; a hostile header cannot make it huge.
    options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options->dict_size, size)));
    // The end marker is optional: decoding stops at the declared size either way.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&ls, filters);
    free(options);
    if (ret == LZMA_MEM_ERROR) return out_of_memory();
    if (ret != LZMA_OK) return damaged("LZMA", lzma_text(ret));
    Status st = lzma_run(ls, "LZMA", input, sink);
    lzma_end(&ls);
    return st;
  }

  Status xz(InputFeed& input, ChunkSink& sink) {
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_ret ret = lzma_stream_decoder(&ls, UINT64_MAX, 0); ret != LZMA_OK)
      return ret == LZMA_MEM_ERROR ? out_of_memory() : damaged("XZ", lzma_text(ret));
    Status st = lzma_run(ls, "XZ", input, sink);
    lzma_end(&ls);
    return st;
  }

  Status zstd_frames(InputFeed& input, ChunkSink& sink) {
    if (!zstd && !(zstd = ZSTD_createDCtx())) return out_of_memory();
    ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
    ZSTD_inBuffer in{nullptr, 0, 0};
    std::size_t ret = 0;
    do {
      if (in.pos == in.size && input.remaining()) {
        auto piece = input.next();
        in = ZSTD_inBuffer{piece.data(), piece.size(), 0};
      }
      ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
      ret = ZSTD_decompressStream(zstd, &out, &in);
      if (ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation) return out_of_memory();
      if (ZSTD_isError(ret)) return damaged("Zstandard", ZSTD_getErrorName(ret));
      if (out.pos)
        if (auto st = sink.put(std::span(chunk.data(), out.pos)); !st) return st;
      if (ret != 0 && in.pos == in.size && !input.remaining() && out.pos < out.size)
        return damaged("Zstandard", "unexpected end of compressed data");
    } while (ret != 0 || in.pos < in.size || input.remaining());
    return {};
  }
};

EntryDecoder::EntryDecoder(MemoryBudget& budget) : state_(std::make_unique<State>(budget)) {}
EntryDecoder::~EntryDecoder() = default;

Status EntryDecoder::decode(std::uint16_t method, InputFeed& input, std::uint64_t size,
                            ChunkSink& sink) {
  switch (method) {
    case kStored:
      return state_->stored(input, sink);
    case kDeflate:
      if (state_->make_room_for_whole(input, size)) return state_->deflate_whole(input, size, sink);
      return state_->deflate_stream(input, sink);
    case kDeflate64:
      return inflate64(input, state_->window, sink);
    case kBzip2:
      return state_->bzip2(input, sink);
    case kLzma:
      return state_->lzma(input, size, sink);
    case kZstd:
      return state_->zstd_frames(input, sink);
    case kXz:
      return state_->xz(input, sink);
    default:
      return unsupported_archive("compression method " + std::to_string(method) +
                                 " is not supported");
  }
}

}  // namespace velnora::zip
