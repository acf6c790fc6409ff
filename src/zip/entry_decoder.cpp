#include "zip/entry_decoder.hpp"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to learn a frame's window first
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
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
// The first MiB a decoder holds counts among the small buffers every decoder keeps (its chunk, its
// tables), which no allowance counts: entries of small files never wait for room, and four xz -9
// dictionaries, each with its decoder's state, fit the decoder allowance together.
constexpr std::uint64_t kUncounted = 1024 * 1024;
// The data of an LZMA entry starts with a 2-byte version, the 2-byte size of the properties (5),
// and the properties; then raw LZMA1 follows.
constexpr std::size_t kLzmaHeader = 9;
// An XZ stream's header, and the largest block header.
constexpr std::size_t kXzStreamHeader = 12;
constexpr std::size_t kXzLargestBlockHeader = 1024;

Error damaged(const char* codec, const std::string& what) {
  return make_error(std::string("damaged ") + codec + " data: " + what);
}

Error out_of_memory() { return make_error("out of memory while unpacking"); }

const char* lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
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

// The LZMA1 options of an LZMA entry of `size` bytes, from the header its data starts with. The
// dictionary never needs to exceed the data, so a hostile header cannot make it larger.
Result<lzma_options_lzma> lzma_entry_options(std::span<const unsigned char> header,
                                             std::uint64_t size) {
  if (header.size() < kLzmaHeader || (header[2] | (header[3] << 8)) != 5)
    return damaged("LZMA", "invalid header");
  lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
  if (lzma_properties_decode(&filter, nullptr, header.data() + 4, 5) != LZMA_OK)
    return damaged("LZMA", "invalid properties");
  lzma_options_lzma options = *static_cast<lzma_options_lzma*>(filter.options);
  free(filter.options);
  options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options.dict_size, size)));
  return options;
}

Error too_large(const DirectoryEntry& entry, std::uint64_t bytes, const char* what) {
  // Rounded up, without passing the largest number: a frame may declare any 64-bit size.
  const std::uint64_t mib = (bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0);
  return unsupported_archive("\"" + entry.name + "\" needs a " + std::to_string(mib) + " MiB " +
                             what + "; at most " + std::to_string(kLargestWindow >> 20) + " MiB");
}

// The decoders allocate the dictionary or window the header declares, and are held to it, so that
// a later block or frame cannot ask for more. But they fill it front to back from the entry's first
// byte, and a page is resident only once written: liblzma's dictionary is a ring written where the
// output has reached (it also writes its last byte when it starts: one page); libzstd's buffered
// output is a ring too, each block decoded at its end, which starts over only when a block would
// pass the window. So what a decoder touches is the output so far and a block, which the sink stops
// at the entry's declared size, whatever the header declares: what is charged is the smaller of
// the two.
//
// What the decoder allowance is charged for a decoder that holds `state` bytes besides the
// `reached` bytes of its dictionary or window that the entry's data reaches.
std::size_t charge_for(std::uint64_t state, std::uint64_t reached) {
  const std::uint64_t touched = state + reached;
  return touched > kUncounted ? static_cast<std::size_t>(touched - kUncounted) : 0;
}

Result<DecoderNeed> lzma_need(const DirectoryEntry& entry, ArchiveSource& archive) {
  auto header =
      archive.read(entry.data_offset, std::min<std::uint64_t>(entry.compressed_size, kLzmaHeader));
  if (!header) return header.error();
  auto options = lzma_entry_options(*header, entry.uncompressed_size);
  if (!options) return options.error();
  if (options->dict_size > kLargestWindow)
    return too_large(entry, options->dict_size, "dictionary");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &*options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
  return DecoderNeed{charge_for(memory - options->dict_size, options->dict_size),
                     options->dict_size};
}

// From the stream header and the first block header. Encoders give every block of a stream, and
// of the streams after it, the same filters, so later blocks are held to what the first one needs.
Result<DecoderNeed> xz_need(const DirectoryEntry& entry, ArchiveSource& archive) {
  auto head = archive.read(
      entry.data_offset,
      std::min<std::uint64_t>(entry.compressed_size, kXzStreamHeader + kXzLargestBlockHeader));
  if (!head) return head.error();
  lzma_stream_flags flags;
  if (head->size() <= kXzStreamHeader ||
      lzma_stream_header_decode(&flags, head->data()) != LZMA_OK ||
      (*head)[kXzStreamHeader] == 0)  // no block, or a header the decoder will refuse
    return DecoderNeed{};
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  block.check = flags.check;
  block.header_size = lzma_block_header_size_decode((*head)[kXzStreamHeader]);
  block.filters = filters;
  if (head->size() < kXzStreamHeader + block.header_size ||
      lzma_block_header_decode(&block, nullptr, head->data() + kXzStreamHeader) != LZMA_OK)
    return DecoderNeed{};
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters);
  std::uint64_t dictionary = 0;
  for (const lzma_filter* filter = filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
    if (filter->id == LZMA_FILTER_LZMA2)
      dictionary = static_cast<const lzma_options_lzma*>(filter->options)->dict_size;
  lzma_filters_free(filters, nullptr);
  if (memory == UINT64_MAX) return DecoderNeed{};  // an unsupported filter: the decoder says so
  const std::uint64_t reached = std::min<std::uint64_t>(dictionary, entry.uncompressed_size);
  if (reached > kLargestWindow) return too_large(entry, reached, "dictionary");
  return DecoderNeed{charge_for(memory - dictionary, reached), memory};
}

// From the first frame's header, skippable frames passed over.
Result<DecoderNeed> zstd_need(const DirectoryEntry& entry, ArchiveSource& archive) {
  ZSTD_frameHeader frame{};
  for (std::uint64_t at = 0;;) {
    if (at >= entry.compressed_size) return DecoderNeed{};
    auto head =
        archive.read(entry.data_offset + at,
                     std::min<std::uint64_t>(entry.compressed_size - at, ZSTD_FRAMEHEADERSIZE_MAX));
    if (!head) return head.error();
    const std::size_t read = ZSTD_getFrameHeader(&frame, head->data(), head->size());
    if (ZSTD_getErrorCode(read) == ZSTD_error_frameParameter_windowTooLarge && head->size() > 5) {
      // A window past what the library reads at all: the descriptor after the magic number and
      // the frame header's first byte tells it.
      const int log = 10 + ((*head)[5] >> 3);
      return too_large(
          entry, (std::uint64_t{1} << log) + ((std::uint64_t{1} << log) / 8) * ((*head)[5] & 7),
          "window");
    }
    if (read != 0) return DecoderNeed{};
    if (frame.frameType != ZSTD_skippableFrame) break;
    at += ZSTD_SKIPPABLEHEADERSIZE + frame.frameContentSize;
  }
  // A window past what libzstd decodes at all cannot be held to the entry's size: the library
  // refuses the frame whatever it holds.
  if (frame.windowSize > std::uint64_t{1} << ZSTD_WINDOWLOG_MAX)
    return too_large(entry, frame.windowSize, "window");
  const std::uint64_t reached = std::min<std::uint64_t>(frame.windowSize, entry.uncompressed_size);
  if (reached > kLargestWindow) return too_large(entry, reached, "window");
  // The decoder is held to a power of two; later frames up to it still touch no more than the
  // entry's size.
  const std::uint64_t window = std::bit_ceil(
      std::max<std::uint64_t>(frame.windowSize, std::uint64_t{1} << ZSTD_WINDOWLOG_MIN));
  // Beside the window: the block being decoded, twice, and the input block.
  const std::uint64_t blocks = 3 * std::min<std::uint64_t>(window, ZSTD_BLOCKSIZE_MAX);
  return DecoderNeed{charge_for(blocks, reached), window};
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

Result<DecoderNeed> decoder_need(const DirectoryEntry& entry, ArchiveSource& archive) {
  switch (entry.method) {
    case kLzma:
      return lzma_need(entry, archive);
    case kXz:
      return xz_need(entry, archive);
    case kZstd:
      return zstd_need(entry, archive);
    default:
      return DecoderNeed{};
  }
}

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
  State(MemoryBudget& budget, MemoryBudget& decoders) : lease(budget), room(decoders) {}

  std::vector<unsigned char> chunk = std::vector<unsigned char>(kChunk);
  OutputBuffer whole;
  // What the whole-entry buffers (`whole` and the growth of the input's) took from the budget.
  BudgetLease lease;
  std::size_t input_leased = 0;
  // The current entry's dictionary or window, from the decoder allowance.
  BudgetLease room;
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

  // Runs an initialised liblzma stream over the rest of the entry's input.
  Status lzma_run(lzma_stream& ls, const char* codec, const DirectoryEntry& entry, InputFeed& input,
                  ChunkSink& sink) {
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
      // Only an XZ stream has a limit: its first block's need.
      if (ret == LZMA_MEMLIMIT_ERROR)
        return unsupported_archive("\"" + entry.name +
                                   "\" needs a larger dictionary after its first block");
      if (ret != LZMA_OK) return damaged(codec, lzma_text(ret));
    }
  }

  Status lzma(const DirectoryEntry& entry, InputFeed& input, ChunkSink& sink) {
    const std::uint64_t size = entry.uncompressed_size;
    auto options = lzma_entry_options(input.next(kLzmaHeader), size);
    if (!options) return options.error();
    // The end marker is optional: decoding stops at the declared size either way.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size);
    options->ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &*options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream ls = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_decoder(&ls, filters);
    if (ret == LZMA_MEM_ERROR) return out_of_memory();
    if (ret != LZMA_OK) return damaged("LZMA", lzma_text(ret));
    Status st = lzma_run(ls, "LZMA", entry, input, sink);
    lzma_end(&ls);
    return st;
  }

  // Streams written one after another in one entry are read whole, as xz -dc reads them.
  Status xz(const DirectoryEntry& entry, std::uint64_t limit, InputFeed& input, ChunkSink& sink) {
    lzma_stream ls = LZMA_STREAM_INIT;
    if (lzma_ret ret = lzma_stream_decoder(&ls, limit, LZMA_CONCATENATED); ret != LZMA_OK)
      return ret == LZMA_MEM_ERROR ? out_of_memory() : damaged("XZ", lzma_text(ret));
    Status st = lzma_run(ls, "XZ", entry, input, sink);
    lzma_end(&ls);
    return st;
  }

  Status zstd_frames(const DirectoryEntry& entry, std::uint64_t window, InputFeed& input,
                     ChunkSink& sink) {
    if (!zstd && !(zstd = ZSTD_createDCtx())) return out_of_memory();
    ZSTD_DCtx_reset(zstd, ZSTD_reset_session_only);
    ZSTD_DCtx_setParameter(
        zstd, ZSTD_d_windowLogMax,
        std::max<int>(ZSTD_WINDOWLOG_MIN, std::countr_zero(std::bit_ceil(window))));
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
      if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge)
        return unsupported_archive("\"" + entry.name +
                                   "\" needs a larger window after its first frame");
      if (ZSTD_isError(ret)) return damaged("Zstandard", ZSTD_getErrorName(ret));
      if (out.pos)
        if (auto st = sink.put(std::span(chunk.data(), out.pos)); !st) return st;
      if (ret != 0 && in.pos == in.size && !input.remaining() && out.pos < out.size)
        return damaged("Zstandard", "unexpected end of compressed data");
    } while (ret != 0 || in.pos < in.size || input.remaining());
    return {};
  }
};

EntryDecoder::EntryDecoder(MemoryBudget& budget, MemoryBudget& decoders)
    : state_(std::make_unique<State>(budget, decoders)) {}
EntryDecoder::~EntryDecoder() = default;

bool EntryDecoder::take_room(const DecoderNeed& need) { return state_->room.grow_to(need.charge); }

void EntryDecoder::give_room(BudgetLease room) { state_->room = std::move(room); }

void EntryDecoder::let_go(ArchiveSource& input) {
  state_->whole.release();
  if (state_->input_leased) input.release_buffer();
  state_->input_leased = 0;
  state_->lease.release();
  state_->room.release();
}

Status EntryDecoder::decode(const DirectoryEntry& entry, const DecoderNeed& need, InputFeed& input,
                            ChunkSink& sink) {
  State& state = *state_;
  // The room goes with the entry; so does a Zstandard context's window that needed it.
  struct GiveBack {
    State& state;
    ~GiveBack() {
      if (state.room.bytes() && state.zstd) {
        ZSTD_freeDCtx(state.zstd);
        state.zstd = nullptr;
      }
      state.room.release();
    }
  } give_back{state};
  const std::uint64_t size = entry.uncompressed_size;
  switch (entry.method) {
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
      return state_->lzma(entry, input, sink);
    case kZstd:
      return state_->zstd_frames(entry, need.limit, input, sink);
    case kXz:
      return state_->xz(entry, need.limit, input, sink);
    default:
      return unsupported_archive("compression method " + std::to_string(entry.method) +
                                 " is not supported");
  }
}

}  // namespace velnora::zip
