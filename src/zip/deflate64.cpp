/*
 * Decodes raw Deflate64 data block by block and hands the output to a sink in large chunks. The
 * reader turns input pieces into bits, the Huffman tables turn bits into symbols, and the decoder
 * writes literals and matches into one caller-owned buffer that is both pending output and match
 * window. Each compressed block builds its tables before the shared symbol loop uses them. Room is
 * made before a symbol or stored piece is written, so the copies need no bounds checks. Bad data
 * is thrown internally and leaves as an error status.
 */
#include "zip/deflate64.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velnora::zip {
namespace {

constexpr std::size_t kWindow = 65536;
constexpr std::size_t kMaxMatch = 3 + 65535;
constexpr std::size_t kFlushAt = kWindow + 512 * 1024;
// Matches are copied 8 bytes at a time and may write up to 7 bytes past their end.
constexpr std::size_t kCopySlack = 8;
// Room is checked once per symbol: a match of 65538 bytes starting at kFlushAt - 1, with its copy
// slack, still fits.
constexpr std::size_t kBufferSize = kFlushAt + kMaxMatch + kCopySlack;
constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                         17,   25,   33,   49,    65,    97,    129,   193,
                                         257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                         4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Thrown from any depth of the decoder and turned into a status in run(). It does not own its
// text, so pass string literals.
struct DataError {
  const char* what;
};

// Reads bits least significant first from the input pieces; reading past the end is an error.
class BitReader {
 public:
  explicit BitReader(InputFeed& input) : input_(input) {}

  void refill() {
    if (pos_ + 8 <= in_.size()) {
      // Whole bytes at once; the bits loaded past the counted ones are the stream's next bytes,
      // which the next refill ORs in again unchanged.
      std::uint64_t word;
      std::memcpy(&word, in_.data() + pos_, 8);
      bits_ |= word << count_;
      // Only whole bytes that fit below bit 63 are counted: with 10 bits held, 6 bytes are added
      // and the count becomes 58.
      int bytes = (63 - count_) >> 3;
      pos_ += bytes;
      count_ += bytes * 8;
      return;
    }
    // Fewer than 8 bytes are left in this piece, so go byte by byte, crossing into the next piece
    // if there is one.
    while (count_ <= 56) {
      if (pos_ == in_.size() && input_.remaining()) {
        in_ = input_.next();
        pos_ = 0;
      }
      std::uint64_t byte = 0;
      if (pos_ < in_.size())
        byte = in_[pos_++];
      else
        ++overrun_;  // zero bytes past the end, an error if they get used
      bits_ |= byte << count_;
      count_ += 8;
    }
  }
  std::uint32_t peek(int n) {
    if (count_ < n) refill();
    return static_cast<std::uint32_t>(bits_ & ((1ull << n) - 1));
  }
  void drop(int n) {
    bits_ >>= n;
    count_ -= n;
    // Bits still buffered that came from past the end of the input.
    if (overrun_ * 8 > static_cast<std::size_t>(count_)) throw DataError{"unexpected end of data"};
  }
  std::uint32_t take(int n) {
    if (n == 0) return 0;
    std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Bits are loaded in whole bytes, so the remainder is what is left of the current byte.
  void align() { drop(count_ % 8); }
  // Copies whole bytes (after align) to `out`.
  void take_bytes(unsigned char* out, std::size_t n) {
    while (n && count_ >= 8) {
      *out++ = static_cast<unsigned char>(take(8));
      --n;
    }
    // Returning before the buffer is cleared keeps the look-ahead bits above count_ valid. Once
    // the copy below moves pos_ past those bytes they would be stale, and the next refill would OR
    // new data into them.
    if (!n) return;
    // The bit buffer is empty: copy straight from the input.
    bits_ = 0;
    while (n) {
      if (pos_ == in_.size()) {
        if (!input_.remaining()) throw DataError{"unexpected end of data"};
        in_ = input_.next();
        pos_ = 0;
      }
      std::size_t k = std::min(n, in_.size() - pos_);
      std::memcpy(out, in_.data() + pos_, k);
      out += k;
      pos_ += k;
      n -= k;
    }
  }

 private:
  InputFeed& input_;
  std::span<const unsigned char> in_;
  std::size_t pos_ = 0;
  std::size_t overrun_ = 0;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: a table for codes up to kFastBits bits, counting for longer ones.
class Huffman {
 public:
  // Returns false for an over-subscribed or (beyond a single code) incomplete set of lengths.
  bool build(const std::uint8_t* lengths, int n) {
    std::memset(count_, 0, sizeof count_);
    for (int i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // Free codes at this length: each one left over from the shorter length splits in two.
      // Lengths 1, 2, 2 give 1, then 0; a negative value means more codes than can exist.
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    int offs[kMaxBits + 2];
    offs[1] = 0;
    // offs[len] is where symbols of that length start in symbol_, which ends up sorted by length,
    // then by symbol.
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count_[len];
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbol_[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    // Fast table: entries hold symbol << 4 | length; 0 means a longer code.
    std::memset(fast_, 0, sizeof fast_);
    std::uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
        std::uint32_t rev = 0;
        // Codes arrive highest bit first but the reader puts the first bit lowest, so the index is
        // the reversed code. Code 110 becomes 3 and fills slots 3, 11, 19 and so on, whatever bits
        // follow it.
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        for (std::uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len)
          fast_[fill] = static_cast<std::uint16_t>((symbol_[index] << 4) | len);
      }
      code <<= 1;
    }
    return true;
  }

  int decode(BitReader& br) const {
    // Near the end of the input this may peek at padding; drop() complains only if the code really
    // uses it.
    std::uint32_t bits = br.peek(kMaxBits);
    std::uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
    if (entry) {
      br.drop(entry & 15);
      return entry >> 4;
    }
    // Longer code: walk the canonical code bit by bit.
    int code = 0, first = 0, index = 0;
    // first is the lowest code of this length and index the number of shorter codes. With lengths
    // 1, 2, 2 and bits 1, 0: length 1 fails (1 is not below 1), then code 2, first 2 and index 1
    // give symbol_[1].
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= (bits >> (len - 1)) & 1;
      int count = count_[len];
      if (code < first + count) {
        br.drop(len);
        return symbol_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw DataError{"invalid Huffman code"};
  }

 private:
  std::uint16_t count_[kMaxBits + 1];
  std::uint16_t symbol_[288];
  std::uint16_t fast_[1u << kFastBits];
};

class Inflater {
 public:
  Inflater(InputFeed& in, std::vector<unsigned char>& buffer, ChunkSink& sink)
      : br_(in), sink_(sink), out_(buffer) {
    if (out_.size() < kBufferSize) out_.resize(kBufferSize);
  }

  Status run() {
    try {
      bool last = false;
      while (!last) {
        last = br_.take(1);
        switch (br_.take(2)) {
          case 0:
            stored_block();
            break;
          case 1:
            fixed_block();
            break;
          case 2:
            dynamic_block();
            break;
          default:
            throw DataError{"invalid block type"};
        }
        if (!status_) return status_;
      }
      return flush();
    } catch (const DataError& e) {
      // A sink failure is thrown as DataError only to unwind; its own error is returned instead of
      // a data error.
      if (!status_) return status_;
      return make_error(std::string("damaged Deflate64 data: ") + e.what);
    }
  }

 private:
  // Hands the bytes decoded since the last flush to the sink and keeps the last window for matches.
  Status flush() {
    if (pos_ > flushed_) status_ = sink_.put(std::span(out_.data() + flushed_, pos_ - flushed_));
    flushed_ = pos_;
    return status_;
  }
  void make_room() {
    // After this returns, pos_ is below kFlushAt. The last 64 KiB move to the front, and flushed_
    // moves with pos_ so that they are not sent twice.
    if (pos_ < kFlushAt) return;
    if (!flush()) throw DataError{"output refused"};
    std::memmove(out_.data(), out_.data() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
  }

  void stored_block() {
    br_.align();
    std::uint32_t len = br_.take(16);
    std::uint32_t nlen = br_.take(16);
    if ((len ^ 0xFFFF) != nlen) throw DataError{"stored block length mismatch"};
    while (len) {
      make_room();
      // At least 65539 bytes are free here and a stored block has at most 65535, so one piece
      // takes it all.
      std::size_t piece = std::min<std::size_t>(len, kBufferSize - kCopySlack - pos_);
      br_.take_bytes(out_.data() + pos_, piece);
      pos_ += piece;
      total_ += piece;
      len -= static_cast<std::uint32_t>(piece);
    }
  }

  void fixed_block() {
    std::uint8_t lengths[320];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    std::memset(lengths + 288, 5, 32);
    // These fixed sets exactly fill their code spaces, so the results need no check. Symbols 286
    // and 287 get codes but are rejected in codes().
    litlen_.build(lengths, 288);
    dist_.build(lengths + 288, 32);
    codes();
  }

  void dynamic_block() {
    int nlen = static_cast<int>(br_.take(5)) + 257;
    int ndist = static_cast<int>(br_.take(5)) + 1;
    int ncode = static_cast<int>(br_.take(4)) + 4;
    if (nlen > 286) throw DataError{"too many length codes"};
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<std::uint8_t>(br_.take(3));
    Huffman lencode;
    if (!lencode.build(lengths, 19)) throw DataError{"invalid code lengths set"};
    std::memset(lengths, 0, sizeof lengths);
    int i = 0;
    // Both sets of lengths form one sequence, so a repeat may run from the literal/length part
    // into the distance part.
    while (i < nlen + ndist) {
      int sym = lencode.decode(br_);
      int repeat = 0;
      std::uint8_t value = 0;
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      } else if (sym == 16) {
        if (i == 0) throw DataError{"repeat with no previous length"};
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(br_.take(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(br_.take(3));
      } else {
        repeat = 11 + static_cast<int>(br_.take(7));
      }
      if (i + repeat > nlen + ndist) throw DataError{"too many code lengths"};
      while (repeat--) lengths[i++] = value;
    }
    // Without symbol 256 the loop in codes() could never finish the block normally.
    if (lengths[256] == 0) throw DataError{"missing end-of-block code"};
    if (!litlen_.build(lengths, nlen)) throw DataError{"invalid literal/length code"};
    if (!dist_.build(lengths + nlen, ndist)) throw DataError{"invalid distance code"};
    codes();
  }

  void codes() {
    for (;;) {
      make_room();
      int sym = litlen_.decode(br_);
      if (sym < 256) {
        out_[pos_++] = static_cast<unsigned char>(sym);
        ++total_;
        continue;
      }
      if (sym == 256) return;
      sym -= 257;
      if (sym >= 29) throw DataError{"invalid length code"};
      // Symbol 266 is index 9: base 13 plus one extra bit, so 13 or 14.
      std::size_t len = kLengthBase[sym] + br_.take(kLengthExtra[sym]);
      int dsym = dist_.decode(br_);
      if (dsym >= 32) throw DataError{"invalid distance code"};
      std::size_t dist = kDistBase[dsym] + br_.take(kDistExtra[dsym]);
      // pos_ is never less than the smaller of total_ and kWindow, so a distance that passes stays
      // inside the buffer. The total_ test also keeps out bytes left there by an earlier call.
      if (dist > total_ || dist > kWindow) throw DataError{"distance too far back"};
      unsigned char* dst = out_.data() + pos_;
      const unsigned char* src = dst - dist;
      if (dist >= 8) {
        // Eight bytes at a time: each step reads only bytes already written.
        for (std::size_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 8);
      } else {
        // Close matches overlap their own output and must go byte by byte: distance 2 and length 5
        // after "ab" yields "ababa".
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
      pos_ += len;
      total_ += len;
    }
  }

  BitReader br_;
  ChunkSink& sink_;
  std::vector<unsigned char>& out_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  // Bytes decoded in this call; unlike pos_, it does not go back when the window moves.
  std::uint64_t total_ = 0;
  Status status_;
  Huffman litlen_;
  Huffman dist_;
};

}  // namespace

Status inflate64(InputFeed& data, std::vector<unsigned char>& buffer, ChunkSink& sink) {
  return Inflater(data, buffer, sink).run();
}

}  // namespace velnora::zip
