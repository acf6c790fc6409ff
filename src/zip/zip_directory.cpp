/*
 * Finds a Zip archive's central directory from the end of the file and walks its records, keeping
 * entries from sharing bytes with each other or with the directory. The calls go in a fixed order:
 * open(), one check() over the whole directory, then next() with find_data() after it for an entry
 * to be unpacked. check() settles ordered_ and, for a directory out of offset order, fills
 * ranges_. next() uses both to work out where the following entry starts, and find_data() holds
 * that against the entry's real end, which the local header alone tells.
 */
#include "zip/zip_directory.hpp"

#include <algorithm>
#include <optional>

#include "zip/entry_name.hpp"

namespace velnora::zip {

Error invalid_archive(const std::string& what) {
  return make_error("invalid Zip archive: " + what);
}
Error unsupported_archive(const std::string& what) {
  return make_error("unsupported Zip archive: " + what);
}
// Local headers and data that lie past the end of the archive are reported with this prefix too,
// not as an invalid archive.
Error io_error(const std::string& what) { return make_error("i/o error: " + what); }

namespace {

// Signatures compare as little-endian numbers: 0x06054b50 lies in the file as the bytes 50 4b 05
// 06.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Sizes of the fixed parts alone. Names, extra fields and comments come after them and are added
// from the length fields of the record.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Little-endian reads inside one record read from the archive.
class Bytes {
 public:
  // Keeps a view and owns nothing, and the reads below do not check their position: a caller must
  // have asked record() for enough bytes first.
  explicit Bytes(std::span<const unsigned char> data) : data_(data) {}
  std::uint64_t size() const { return data_.size(); }
  std::uint16_t u16(std::uint64_t pos) const { return data_[pos] | (data_[pos + 1] << 8); }
  std::uint32_t u32(std::uint64_t pos) const {
    return static_cast<std::uint32_t>(u16(pos)) | (static_cast<std::uint32_t>(u16(pos + 2)) << 16);
  }
  std::uint64_t u64(std::uint64_t pos) const {
    return static_cast<std::uint64_t>(u32(pos)) | (static_cast<std::uint64_t>(u32(pos + 4)) << 32);
  }
  // The span points into the same bytes, so it lasts no longer than they do.
  std::span<const unsigned char> slice(std::uint64_t pos, std::uint64_t len) const {
    return data_.subspan(pos, len);
  }

 private:
  std::span<const unsigned char> data_;
};

// Subtracts instead of adding, so that a huge `pos` or `len` from the archive cannot wrap around.
// With 100 bytes, pos 90 and len 20, the test is 20 <= 10 and fails.
bool inside(const ArchiveSource& src, std::uint64_t pos, std::uint64_t len) {
  return pos <= src.size() && len <= src.size() - pos;
}

// The record of `len` bytes at `pos`, which the caller checked lies inside the archive.
Result<Bytes> record(ArchiveSource& src, std::uint64_t pos, std::uint64_t len) {
  auto bytes = src.read(pos, static_cast<std::size_t>(len));
  if (!bytes) return std::move(bytes).error();
  return Bytes(*bytes);
}

struct DirectoryEnd {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_limit = 0;  // where the records after the central directory begin
};

// The end record's position in the last `reach` bytes of the archive, if it lies there whole.
Result<std::optional<std::uint64_t>> search_end(ArchiveSource& src, std::uint64_t reach) {
  // An archive shorter than `reach` is read from its first byte.
  const std::uint64_t lowest = src.size() > reach ? src.size() - reach : 0;
  auto tail = record(src, lowest, src.size() - lowest);
  if (!tail) return std::move(tail).error();
  // The decrement in the condition makes the first position size - 22 and the last one 0: a tail
  // of 30 bytes is tried from 8 down. The tail has at least 22 bytes, as the caller refuses
  // smaller archives and both reaches are larger.
  for (std::uint64_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    // The comment length at offset 20 must fit in the tail too, which passes over signature bytes
    // whose supposed comment would run past the end of the archive.
    if (tail->u32(at) == kEndSignature && at + kEndSize + tail->u16(at + 20) <= tail->size())
      return std::optional<std::uint64_t>(lowest + at);
  }
  return std::optional<std::uint64_t>();
}

Result<DirectoryEnd> find_directory_end(ArchiveSource& src) {
  if (src.size() < kEndSize) return invalid_archive("could not find central directory end");
  // The end record is followed only by its comment of up to 65535 bytes: search backwards, first
  // near the end (where it lies when the comment is short), then as far as a comment reaches.
  std::optional<std::uint64_t> found;
  for (std::uint64_t reach : {std::uint64_t{kEndSize + 4096}, std::uint64_t{kEndSize + 0xFFFF}}) {
    auto at = search_end(src, reach);
    if (!at) return std::move(at).error();
    found = *at;
    // Once a reach covers the whole archive, a second search would read the same bytes again.
    if (found || reach >= src.size()) break;
  }
  if (!found) return invalid_archive("could not find central directory end");
  const std::uint64_t pos = *found;
  auto end_record = record(src, pos, kEndSize);
  if (!end_record) return std::move(end_record).error();
  const Bytes& in = *end_record;
  if (in.u16(4) != 0 || in.u16(6) != 0)
    return unsupported_archive("archives spanning several disks are not supported");

  DirectoryEnd end;
  // These are the 16-bit and 32-bit values; they stand unless a ZIP64 record replaces them below.
  end.entry_count = in.u16(10);
  end.directory_size = in.u32(12);
  end.directory_offset = in.u32(16);
  end.directory_limit = pos;

  // A ZIP64 locator right before the end record points at the ZIP64 end record, whose fields win.
  if (pos >= kZip64LocatorSize) {
    // The locator has a fixed size, so it can lie at one place only. Another signature there is no
    // error: the archive then simply has no ZIP64 records.
    const std::uint64_t locator_pos = pos - kZip64LocatorSize;
    auto locator = record(src, locator_pos, kZip64LocatorSize);
    if (!locator) return std::move(locator).error();
    if (locator->u32(0) == kZip64LocatorSignature) {
      if (locator->u32(4) != 0 || locator->u32(16) > 1)
        return unsupported_archive("archives spanning several disks are not supported");
      std::uint64_t end64_pos = locator->u64(8);
      // inside() comes first because it proves that the sum in the second test cannot wrap. The
      // record must also end at or before its locator.
      if (!inside(src, end64_pos, kZip64EndSize) || end64_pos + kZip64EndSize > locator_pos)
        return invalid_archive("ZIP64 end of central directory lies outside the archive");
      auto end64 = record(src, end64_pos, kZip64EndSize);
      if (!end64) return std::move(end64).error();
      if (end64->u32(0) != kZip64EndSignature)
        return invalid_archive("invalid ZIP64 end of central directory signature");
      if (end64->u32(16) != 0 || end64->u32(20) != 0)
        return unsupported_archive("archives spanning several disks are not supported");
      // The 64-bit values replace the others whether or not those held a marker. The limit moves
      // down as well, since the directory must now end before the ZIP64 record.
      end.entry_count = end64->u64(32);
      end.directory_size = end64->u64(40);
      end.directory_offset = end64->u64(48);
      end.directory_limit = end64_pos;
    }
  }
  // The offset is tested first so that the subtraction cannot go below zero. With limit 1000 and
  // offset 900, a size of 100 passes and 101 fails. A gap between the directory and the limit is
  // accepted.
  if (end.directory_offset > end.directory_limit ||
      end.directory_size > end.directory_limit - end.directory_offset)
    return invalid_archive("central directory lies outside the archive");
  return end;
}

// Replaces the 32-bit fields marked 0xFFFFFFFF by the values of the ZIP64 extra field.
Status apply_zip64_extra(const Bytes& in, std::uint64_t extra, std::uint64_t extra_len,
                         DirectoryEntry& e, bool usize64, bool csize64, bool offset64) {
  // The extra field is a chain of blocks, each with a 2-byte id, a 2-byte length and its content.
  // Blocks of another id are stepped over by their length.
  std::uint64_t pos = extra;
  std::uint64_t end = extra + extra_len;
  // A remainder of fewer than four bytes cannot hold a block header and is ignored.
  while (pos + 4 <= end) {
    std::uint16_t id = in.u16(pos);
    std::uint16_t len = in.u16(pos + 2);
    pos += 4;
    if (len > end - pos) return invalid_archive("extra field runs past its entry");
    if (id == kZip64ExtraId) {
      std::uint64_t field = pos;
      std::uint64_t field_end = pos + len;
      // Takes the next 8 bytes of the block, or fails and leaves `value` alone when fewer remain.
      auto take = [&](std::uint64_t& value) -> bool {
        if (field + 8 > field_end) return false;
        value = in.u64(field);
        field += 8;
        return true;
      };
      // The block holds values just for the marked fields, in this order, so the order of the
      // calls matters. When the offset alone is marked, the first 8 bytes are the offset.
      if ((usize64 && !take(e.uncompressed_size)) || (csize64 && !take(e.compressed_size)) ||
          (offset64 && !take(e.local_header_offset)))
        return invalid_archive("ZIP64 extra field is too short");
      return {};
    }
    pos += len;
  }
  // Without the block a marked field has no usable value. An entry with no marked field needs
  // none.
  if (usize64 || csize64 || offset64) return invalid_archive("ZIP64 extra field is missing");
  return {};
}

}  // namespace

Result<DirectoryReader> DirectoryReader::open(ArchiveSource& records) {
  auto end = find_directory_end(records);
  if (!end) return std::move(end).error();
  // No directory record has been read at this point; the reader starts out as ordered, and check()
  // may change that.
  DirectoryReader reader(records);
  reader.entry_count_ = end->entry_count;
  reader.directory_offset_ = end->directory_offset;
  reader.directory_size_ = end->directory_size;
  return reader;
}

Result<std::uint64_t> DirectoryReader::parse(std::uint64_t pos, DirectoryEntry& e) {
  // Cannot wrap: find_directory_end() has shown that offset plus size stays within the archive.
  const std::uint64_t directory_end = directory_offset_ + directory_size_;
  if (pos + kCentralSize > directory_end)
    return invalid_archive("central directory holds fewer entries than its end record says");
  auto head = record(*records_, pos, kCentralSize);
  if (!head) return std::move(head).error();
  if (head->u32(0) != kCentralSignature) return invalid_archive("invalid central directory header");
  // Callers pass the same entry again and again, so a data_offset left from an earlier record must
  // not survive.
  e = DirectoryEntry();
  e.flags = head->u16(8);
  e.method = head->u16(10);
  e.crc32 = head->u32(16);
  e.compressed_size = head->u32(20);
  e.uncompressed_size = head->u32(24);
  std::uint64_t name_len = head->u16(28);
  std::uint64_t extra_len = head->u16(30);
  std::uint64_t comment_len = head->u16(32);
  std::uint16_t disk = head->u16(34);
  e.local_header_offset = head->u32(42);
  // The comment counts towards the record's length although it is not read. With a name of 8
  // bytes, no extra field and a comment of 4, the next record starts 58 bytes after `pos`.
  std::uint64_t record_end = pos + kCentralSize + name_len + extra_len + comment_len;
  if (record_end > directory_end)
    return invalid_archive("central directory entry runs past its end");

  // Name and extra field are adjacent and come in one read; the extra field therefore starts at
  // `name_len` in `rest`.
  auto rest = record(*records_, pos + kCentralSize, name_len + extra_len);
  if (!rest) return std::move(rest).error();
  auto name = decode_entry_name(rest->slice(0, name_len), e.flags & kFlagUtf8);
  if (!name) return invalid_archive("entry name is not valid UTF-8");
  e.name = std::move(*name);
  // The three markers are compared before the call, while the fields still hold their 32-bit
  // values.
  if (auto st =
          apply_zip64_extra(*rest, name_len, extra_len, e, e.uncompressed_size == 0xFFFFFFFF,
                            e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
      !st)
    return st.error();
  // 0xFFFF passes as well: it is the marker of a number that is kept in the ZIP64 extra field.
  if (disk != 0 && disk != 0xFFFF)
    return unsupported_archive("archives spanning several disks are not supported");
  return record_end;
}

// Parses the record again for its name, so that ranges_ can do without names and the cost falls on
// the error path alone.
Result<std::string> DirectoryReader::name_at(std::uint64_t record) {
  DirectoryEntry e;
  if (auto end = parse(record, e); !end) return std::move(end).error();
  return std::move(e.name);
}

// When the second record cannot be read again, that failure is returned in place of the overlap.
Error DirectoryReader::overlap(const std::string& first, std::uint64_t second_record) {
  auto second = name_at(second_record);
  if (!second) return std::move(second).error();
  return invalid_archive("entries \"" + first + "\" and \"" + *second + "\" overlap");
}

namespace {

// Where an entry whose data starts at `data_start` ends: after its data and, when it has one, a
// data descriptor of at least the CRC-32 and both sizes.
std::uint64_t entry_end(const DirectoryEntry& e, std::uint64_t data_start) {
  // The 12 bytes are three 4-byte fields. A descriptor may be longer, with a signature or 8-byte
  // sizes, so this is a lower bound. Data at 100 with 50 compressed bytes and a descriptor ends at
  // 162 or later.
  return data_start + e.compressed_size + ((e.flags & kFlagDataDescriptor) ? 12 : 0);
}

// Where an entry ends at the least: after a local header of no name and no extra field.
std::uint64_t min_end(const DirectoryEntry& e) {
  // An entry at offset 0 with 10 compressed bytes and no descriptor ends at 40 or later. The name
  // and extra lengths of the local header can only push this up, which find_data() takes into
  // account.
  return entry_end(e, e.local_header_offset + kLocalSize);
}

}  // namespace

Status DirectoryReader::check(const std::function<Status(const DirectoryEntry&)>& each) {
  std::uint64_t pos = directory_offset_;
  DirectoryEntry e;
  std::string previous_name;
  std::uint64_t previous_offset = 0, previous_end = 0;
  for (std::uint64_t index = 0; index < entry_count_; ++index) {
    const std::uint64_t record_pos = pos;
    auto end = parse(pos, e);
    if (!end) return std::move(end).error();
    pos = *end;
    // Must come before the next test, whose first sum relies on the header lying inside the
    // archive.
    if (!inside(*records_, e.local_header_offset, kLocalSize))
      return io_error("local header of \"" + e.name + "\" lies past the end of the archive");
    if (!inside(*records_, e.local_header_offset + kLocalSize, e.compressed_size))
      return io_error("data of \"" + e.name + "\" lies past the end of the archive");
    if (auto st = each(e); !st) return st;
    // After the order is broken the neighbour tests stop, but the remaining records are still
    // parsed, held against the archive's size and passed to `each`.
    if (!ordered_) continue;
    // Equal offsets do not count as out of order; they reach the next test and are reported as an
    // overlap.
    if (index > 0 && e.local_header_offset < previous_offset) {
      ordered_ = false;
      // Refused here, before collect_ranges() reserves memory for the given number of entries.
      if (entry_count_ > kMaxUnorderedEntries)
        return unsupported_archive(
            "the central directory lists its " + std::to_string(entry_count_) +
            " entries out of the order of their data; at most " +
            std::to_string(kMaxUnorderedEntries) + " are read in such an order");
      continue;
    }
    // With the previous entry at 0 and ending at 40, a local header at 39 is an overlap and one at
    // 40 is not.
    if (index > 0 && e.local_header_offset < previous_end)
      return overlap(previous_name, record_pos);
    previous_name = e.name;
    previous_offset = e.local_header_offset;
    previous_end = min_end(e);
  }
  if (!ordered_) return collect_ranges();
  // Testing the last entry is enough: in an ordered directory the earlier ones end at or before
  // the start of their successor.
  if (entry_count_ > 0 && previous_end > directory_offset_)
    return invalid_archive("entry \"" + previous_name + "\" overlaps the central directory");
  return {};
}

// Second pass over the directory, run after check() has held each entry against the archive's
// size, which keeps the sums in min_end() from wrapping.
Status DirectoryReader::collect_ranges() {
  ranges_.reserve(static_cast<std::size_t>(entry_count_));
  std::uint64_t pos = directory_offset_;
  DirectoryEntry e;
  for (std::uint64_t index = 0; index < entry_count_; ++index) {
    auto end = parse(pos, e);
    if (!end) return std::move(end).error();
    ranges_.push_back({e.local_header_offset, min_end(e), pos});
    pos = *end;
  }
  // Equal offsets are ordered by record position, so the result, and with it the error text, does
  // not depend on the sort.
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) {
    return a.local_header_offset != b.local_header_offset
               ? a.local_header_offset < b.local_header_offset
               : a.record < b.record;
  });
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const Range& r = ranges_[i];
    // In offset order a comparison with the next neighbour suffices, and the last entry is held
    // against the directory. Entries listed at 100 and 0 become 0 and 100, with limits of 100 and
    // the directory's offset.
    const std::uint64_t limit =
        i + 1 < ranges_.size() ? ranges_[i + 1].local_header_offset : directory_offset_;
    if (r.min_end <= limit) continue;
    auto name = name_at(r.record);
    if (!name) return std::move(name).error();
    if (i + 1 < ranges_.size()) return overlap(*name, ranges_[i + 1].record);
    return invalid_archive("entry \"" + *name + "\" overlaps the central directory");
  }
  return {};
}

Status DirectoryReader::read_ahead() {
  ahead_.emplace();
  // Kept before pos_ moves on, as the entry itself does not hold its record's position. pos_ stays
  // where it was when parsing fails.
  ahead_record_ = pos_;
  auto end = parse(pos_, *ahead_);
  if (!end) return std::move(end).error();
  pos_ = *end;
  return {};
}

Result<bool> DirectoryReader::next(DirectoryEntry& entry) {
  if (index_ == entry_count_) return false;
  // The first call has nothing read ahead yet; later calls find in ahead_ what the call before
  // left there.
  if (index_ == 0) {
    pos_ = directory_offset_;
    if (Status read = read_ahead(); !read) return read.error();
  }
  entry = std::move(*ahead_);
  // Saved now because read_ahead() below overwrites ahead_record_, while the lookup in ranges_
  // needs the record of the current entry.
  const std::uint64_t record = ahead_record_;
  ++index_;
  ahead_.reset();
  if (ordered_ && index_ < entry_count_) {
    // The next record tells where this entry must end.
    if (Status read = read_ahead(); !read) return read.error();
    successor_offset_ = ahead_->local_header_offset;
    successor_record_ = ahead_record_;
  } else if (ordered_) {
    // The last entry of an ordered directory has no successor but the directory itself, and an
    // empty successor_record_ tells find_data() so.
    successor_offset_ = directory_offset_;
    successor_record_.reset();
  } else {
    // check() has refused equal offsets, so at most one range starts here. Its record must be the
    // current one, or the archive gave different bytes on this pass.
    auto at = std::lower_bound(
        ranges_.begin(), ranges_.end(), entry.local_header_offset,
        [](const Range& r, std::uint64_t offset) { return r.local_header_offset < offset; });
    if (at == ranges_.end() || at->record != record)
      return invalid_archive("central directory changed while it was read");
    ++at;
    // The successor in offset order can be listed anywhere in the directory. With A at 500 listed
    // before B at 0, A must end before the directory and B before 500.
    successor_offset_ = at == ranges_.end() ? directory_offset_ : at->local_header_offset;
    successor_record_.reset();
    if (at != ranges_.end()) successor_record_ = at->record;
    // This record is read for the following call to hand out; it plays no part in the successor.
    if (index_ < entry_count_) {
      if (Status read = read_ahead(); !read) return read.error();
    }
  }
  return true;
}

// Must run before next() is called again, since the successor fields describe the entry given
// last.
Status DirectoryReader::find_data(ArchiveSource& data, DirectoryEntry& e) {
  auto local = record(data, e.local_header_offset, kLocalSize);
  if (!local) return std::move(local).error();
  if (local->u32(0) != kLocalSignature)
    return invalid_archive("invalid local file header of \"" + e.name + "\"");
  // Uses the lengths in the local header, which may differ from the central ones. A header at 1000
  // with a name of 8 and an extra field of 20 bytes puts the data at 1058.
  e.data_offset = e.local_header_offset + kLocalSize + local->u16(26) + local->u16(28);
  // check() assumed a header without name and extra field, so the data can lie further on than it
  // tested.
  if (!inside(data, e.data_offset, e.compressed_size))
    return io_error("data of \"" + e.name + "\" lies past the end of the archive");
  if (entry_end(e, e.data_offset) <= successor_offset_) return {};
  if (successor_record_) return overlap(e.name, *successor_record_);
  return invalid_archive("entry \"" + e.name + "\" overlaps the central directory");
}

}  // namespace velnora::zip
