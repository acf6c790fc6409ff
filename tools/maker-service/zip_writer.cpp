/*
 * Builds a ZIP archive in memory. Each add call compresses its data, then add_packed() appends a
 * local header, the name and the packed bytes to out_ and records the same facts in entries_.
 * finish() turns those records into the central directory, adds the end record and hands the
 * buffer over, so it must be the last call. A failed compression returns before add_packed(),
 * leaving the archive as it was. Sizes and offsets are written as 32-bit fields and the entry
 * count as 16-bit, without ZIP64 records, so archives must stay within those limits.
 */
#include "zip_writer.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

namespace velnora::maker {
namespace {

// ZIP numbers are little-endian, whatever the host: 0x0800 is written as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Negative window bits give a bare deflate stream, without the zlib header and checksum, which is
// what a ZIP entry holds. deflateBound() depends on the settings, so it follows deflateInit2();
// with that much room a single Z_FINISH call can complete the stream. The state is freed before
// the result is checked, so a failure does not leak it.
Result<std::string> raw_deflate(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return make_error("deflate set-up failed");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return make_error("deflate failed");
  return out;
}

Result<std::string> bzip2(std::string_view data) {
  // The room libbzip2 asks for in the worst case, 1% and 600 bytes above the input: 10,000 bytes
  // get 10,700. The call then replaces `length` with the size really used.
  unsigned int length = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 1, 0, 0) != BZ_OK)
    return make_error("bzip2 failed");
  out.resize(length);
  return out;
}

Result<std::string> zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t length = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(length)) return make_error(ZSTD_getErrorName(length));
  out.resize(length);
  return out;
}

// Given in two calls, the data's size is not known when the frame starts: the frame keeps
// the window asked for and states no size.
Result<std::string> zstd_with_window(std::string_view data, int window_log) {
  // A window_log of 27 asks for a window of 2^27 bytes, 128 MiB; a value zstd does not accept ends
  // as a set-up error.
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context || ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log)))
    return make_error("zstd set-up failed");
  std::string out(ZSTD_compressBound(data.size()), '\0');
  ZSTD_outBuffer made{out.data(), out.size(), 0};
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::size_t left = ZSTD_compressStream2(context.get(), &made, &in, ZSTD_e_continue);
  while (!ZSTD_isError(left)) {
    // ZSTD_e_end returns how many bytes are still to be flushed; the frame is complete only at 0.
    left = ZSTD_compressStream2(context.get(), &made, &in, ZSTD_e_end);
    if (left == 0) break;
  }
  if (ZSTD_isError(left)) return make_error(ZSTD_getErrorName(left));
  out.resize(made.pos);
  return out;
}

Result<std::string> xz(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t length = 0;
  // Preset 1: the parts are made once, but a slow preset would make the first start crawl.
  if (lzma_easy_buffer_encode(
          1, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
          reinterpret_cast<uint8_t*>(out.data()), &length, out.size()) != LZMA_OK)
    return make_error("xz failed");
  out.resize(length);
  return out;
}

// Taken over the uncompressed data, as ZIP requires. Empty data gives 0, the value add_folder()
// passes.
std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Version needed to extract: 6.3 for the methods that came with it, else 2.0.
std::uint16_t version_needed(std::uint16_t method) { return method >= 93 ? 63 : 20; }

}  // namespace

// `crc`, `size` and `flags` are written as given, not checked against `compressed`; `crc` and
// `size` describe the data before compression.
void ZipWriter::add_packed(std::string name, std::uint16_t method, std::uint32_t crc,
                           std::string_view compressed, std::uint32_t size, std::uint16_t flags) {
  // Taken before anything is appended: the directory must point at the start of this local header.
  const auto offset = static_cast<std::uint32_t>(out_.size());
  put32(out_, 0x04034b50);
  put16(out_, version_needed(method));
  put16(out_, 0x0800 | flags);  // names are UTF-8
  put16(out_, method);
  put16(out_, 0);     // time
  // Year 0 counted from 1980, month 1, day 1: 0 * 512 + 1 * 32 + 1 = 0x21. A fixed date keeps the
  // current time out of the archive.
  put16(out_, 0x21);  // date: 1980-01-01
  put32(out_, crc);
  put32(out_, static_cast<std::uint32_t>(compressed.size()));
  put32(out_, size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);
  out_ += name;
  out_ += compressed;
  entries_.push_back(Central{std::move(name), method, flags, crc,
                             static_cast<std::uint32_t>(compressed.size()), size, offset});
}

// Changes only the dictionary size stated in the header of block `block`, counted from 0; the
// compressed data stays as it is. A size smaller than the distances used in that data would make
// it undecodable. The format stores few distinct sizes, so liblzma rounds up: 5 MiB is stated as 6
// MiB.
Status declare_xz_dictionary(std::string& packed, int block, std::uint32_t dictionary) {
  constexpr std::size_t kStreamHeader = 12;
  lzma_stream_flags flags;
  if (packed.size() <= kStreamHeader ||
      lzma_stream_header_decode(&flags, reinterpret_cast<const std::uint8_t*>(packed.data())) !=
          LZMA_OK)
    return make_error("no XZ stream header");
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block header{};
  std::size_t at = kStreamHeader;
  for (int index = 0;; ++index) {
    if (at >= packed.size()) return make_error("no XZ block " + std::to_string(block));
    auto* bytes = reinterpret_cast<std::uint8_t*>(packed.data() + at);
    header = lzma_block{};
    header.version = 1;
    // Block headers do not name the check type, so it comes from the stream header; liblzma needs
    // it to work out the block's total size.
    header.check = flags.check;
    header.header_size = lzma_block_header_size_decode(*bytes);
    header.filters = filters;
    // A zero byte here starts the index, which follows the last block, so the stream has no block
    // with the number asked for.
    if (*bytes == 0 || at + header.header_size > packed.size() ||
        lzma_block_header_decode(&header, nullptr, bytes) != LZMA_OK)
      return make_error("no XZ block " + std::to_string(block));
    if (index == block) {
      // The first filter must be LZMA2, as in the streams xz() makes. Encoding keeps the decoded
      // header_size and renews the header's checksum, so the new header fits exactly over the old
      // one.
      static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = dictionary;
      const lzma_ret written = lzma_block_header_encode(&header, bytes);
      lzma_filters_free(filters, nullptr);
      if (written != LZMA_OK) return make_error("the XZ block header was not written");
      return {};
    }
    // Decoding allocated the filter options, so they are released on this path as well as before
    // the return above.
    lzma_filters_free(filters, nullptr);
    const lzma_vli size = lzma_block_total_size(&header);
    if (size == 0) return make_error("XZ block " + std::to_string(index) + " states no size");
    at += size;
  }
}

// Empty data fails here: liblzma writes no block for it, so there is no block 0 to change.
Result<std::string> xz_with_dictionary(std::string_view data, std::uint32_t dictionary) {
  Result<std::string> packed = xz(data);
  if (!packed) return packed;
  if (Status declared = declare_xz_dictionary(*packed, 0, dictionary); !declared)
    return declared.error();
  return packed;
}

Status ZipWriter::add_xz_file(std::string name, std::string_view data, std::uint32_t dictionary) {
  Result<std::string> compressed = xz_with_dictionary(data, dictionary);
  if (!compressed) return compressed.error();
  add_packed(std::move(name), static_cast<std::uint16_t>(Method::xz), crc_of(data), *compressed,
             static_cast<std::uint32_t>(data.size()));
  return {};
}

// `name` must end with "/", which is not added here; finish() tells folders from files by it.
void ZipWriter::add_folder(std::string name) { add_packed(std::move(name), 0, 0, {}, 0); }

Status ZipWriter::add_file(std::string name, std::string_view data, Method method) {
  const std::uint32_t crc = crc_of(data);
  // This copy is already the result for a stored entry; the other methods replace it.
  Result<std::string> compressed = std::string(data);
  switch (method) {
    case Method::stored:
      break;
    case Method::deflate:
      compressed = raw_deflate(data);
      break;
    case Method::bzip2:
      compressed = bzip2(data);
      break;
    case Method::zstd:
      compressed = zstd(data);
      break;
    case Method::xz:
      compressed = xz(data);
      break;
  }
  if (!compressed) return compressed.error();
  // The enum's value is written as the ZIP method number, so the two must stay equal.
  add_packed(std::move(name), static_cast<std::uint16_t>(method), crc, *compressed,
             static_cast<std::uint32_t>(data.size()));
  return {};
}

Status ZipWriter::add_zstd_file(std::string name, std::string_view data, int window_log) {
  Result<std::string> compressed = zstd_with_window(data, window_log);
  if (!compressed) return compressed.error();
  add_packed(std::move(name), static_cast<std::uint16_t>(Method::zstd), crc_of(data), *compressed,
             static_cast<std::uint32_t>(data.size()));
  return {};
}

std::string ZipWriter::finish() {
  const auto directory_offset = static_cast<std::uint32_t>(out_.size());
  for (const Central& entry : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, 0x031E);  // made by: Unix, 3.0
    put16(out_, version_needed(entry.method));
    put16(out_, 0x0800 | entry.flags);
    put16(out_, entry.method);
    put16(out_, 0);
    put16(out_, 0x21);
    put32(out_, entry.crc);
    put32(out_, entry.compressed_size);
    put32(out_, entry.size);
    put16(out_, static_cast<std::uint16_t>(entry.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    const bool folder = !entry.name.empty() && entry.name.back() == '/';
    // The upper 16 bits hold the Unix mode, which readers look for because the entry says it was
    // made on Unix: 040755 is a folder with rwxr-xr-x, 0100644 a regular file with rw-r--r--.
    put32(out_, (folder ? 040755u : 0100644u) << 16);
    put32(out_, entry.offset);
    out_ += entry.name;
  }
  // Measured before the end record is appended, since that record is not part of the directory.
  const auto directory_size = static_cast<std::uint32_t>(out_.size() - directory_offset);
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // The count appears twice, for this disk and for the whole archive; with a single disk they are
  // equal.
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, directory_size);
  put32(out_, directory_offset);
  put16(out_, 0);
  entries_.clear();
  // out_ is a member, so without the move the whole archive would be copied. Its content is
  // unspecified afterwards.
  return std::move(out_);
}

}  // namespace velnora::maker
