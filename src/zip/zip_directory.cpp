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
Error io_error(const std::string& what) { return make_error("i/o error: " + what); }

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// Little-endian reads inside one record read from the archive.
class Bytes {
 public:
  explicit Bytes(std::span<const unsigned char> data) : data_(data) {}
  std::uint64_t size() const { return data_.size(); }
  std::uint16_t u16(std::uint64_t pos) const { return data_[pos] | (data_[pos + 1] << 8); }
  std::uint32_t u32(std::uint64_t pos) const {
    return static_cast<std::uint32_t>(u16(pos)) | (static_cast<std::uint32_t>(u16(pos + 2)) << 16);
  }
  std::uint64_t u64(std::uint64_t pos) const {
    return static_cast<std::uint64_t>(u32(pos)) | (static_cast<std::uint64_t>(u32(pos + 4)) << 32);
  }
  std::span<const unsigned char> slice(std::uint64_t pos, std::uint64_t len) const {
    return data_.subspan(pos, len);
  }

 private:
  std::span<const unsigned char> data_;
};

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

Result<DirectoryEnd> find_directory_end(ArchiveSource& src) {
  if (src.size() < kEndSize) return invalid_archive("could not find central directory end");
  // The end record is followed only by its comment of up to 65535 bytes: search backwards.
  const std::uint64_t lowest = src.size() > kEndSize + 0xFFFF ? src.size() - kEndSize - 0xFFFF : 0;
  auto tail = record(src, lowest, src.size() - lowest);
  if (!tail) return std::move(tail).error();
  std::optional<std::uint64_t> end_at;  // inside `tail`
  for (std::uint64_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    if (tail->u32(at) == kEndSignature && at + kEndSize + tail->u16(at + 20) <= tail->size()) {
      end_at = at;
      break;
    }
  }
  if (!end_at) return invalid_archive("could not find central directory end");
  const Bytes& in = *tail;
  std::uint64_t at = *end_at;
  if (in.u16(at + 4) != 0 || in.u16(at + 6) != 0)
    return unsupported_archive("archives spanning several disks are not supported");

  DirectoryEnd end;
  end.entry_count = in.u16(at + 10);
  end.directory_size = in.u32(at + 12);
  end.directory_offset = in.u32(at + 16);
  end.directory_limit = lowest + at;

  // A ZIP64 locator right before the end record points at the ZIP64 end record, whose fields win.
  const std::uint64_t pos = lowest + at;
  if (pos >= kZip64LocatorSize) {
    const std::uint64_t locator_pos = pos - kZip64LocatorSize;
    auto locator = record(src, locator_pos, kZip64LocatorSize);
    if (!locator) return std::move(locator).error();
    if (locator->u32(0) == kZip64LocatorSignature) {
      if (locator->u32(4) != 0 || locator->u32(16) > 1)
        return unsupported_archive("archives spanning several disks are not supported");
      std::uint64_t end64_pos = locator->u64(8);
      if (!inside(src, end64_pos, kZip64EndSize) || end64_pos > locator_pos - kZip64EndSize)
        return invalid_archive("ZIP64 end of central directory lies outside the archive");
      auto end64 = record(src, end64_pos, kZip64EndSize);
      if (!end64) return std::move(end64).error();
      if (end64->u32(0) != kZip64EndSignature)
        return invalid_archive("invalid ZIP64 end of central directory signature");
      if (end64->u32(16) != 0 || end64->u32(20) != 0)
        return unsupported_archive("archives spanning several disks are not supported");
      end.entry_count = end64->u64(32);
      end.directory_size = end64->u64(40);
      end.directory_offset = end64->u64(48);
      end.directory_limit = end64_pos;
    }
  }
  if (end.directory_offset > end.directory_limit ||
      end.directory_size > end.directory_limit - end.directory_offset)
    return invalid_archive("central directory lies outside the archive");
  return end;
}

// Replaces the 32-bit fields marked 0xFFFFFFFF by the values of the ZIP64 extra field.
Status apply_zip64_extra(const Bytes& in, std::uint64_t extra, std::uint64_t extra_len,
                         DirectoryEntry& e, bool usize64, bool csize64, bool offset64) {
  std::uint64_t pos = extra;
  std::uint64_t end = extra + extra_len;
  while (pos + 4 <= end) {
    std::uint16_t id = in.u16(pos);
    std::uint16_t len = in.u16(pos + 2);
    pos += 4;
    if (len > end - pos) return invalid_archive("extra field runs past its entry");
    if (id == kZip64ExtraId) {
      std::uint64_t field = pos;
      std::uint64_t field_end = pos + len;
      auto take = [&](std::uint64_t& value) -> bool {
        if (field + 8 > field_end) return false;
        value = in.u64(field);
        field += 8;
        return true;
      };
      if ((usize64 && !take(e.uncompressed_size)) || (csize64 && !take(e.compressed_size)) ||
          (offset64 && !take(e.local_header_offset)))
        return invalid_archive("ZIP64 extra field is too short");
      return {};
    }
    pos += len;
  }
  if (usize64 || csize64 || offset64) return invalid_archive("ZIP64 extra field is missing");
  return {};
}

}  // namespace

Result<std::vector<DirectoryEntry>> read_directory(ArchiveSource& src) {
  auto end = find_directory_end(src);
  if (!end) return std::move(end).error();

  std::vector<DirectoryEntry> entries;
  // The count comes from the archive: reserve no more than its central directory can hold.
  entries.reserve(std::min<std::uint64_t>(end->entry_count, end->directory_size / kCentralSize));
  std::uint64_t pos = end->directory_offset;
  const std::uint64_t directory_end = end->directory_offset + end->directory_size;
  for (std::uint64_t index = 0; index < end->entry_count; ++index) {
    if (pos + kCentralSize > directory_end)
      return invalid_archive("central directory holds fewer entries than its end record says");
    auto head = record(src, pos, kCentralSize);
    if (!head) return std::move(head).error();
    if (head->u32(0) != kCentralSignature)
      return invalid_archive("invalid central directory header");
    DirectoryEntry e;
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
    std::uint64_t record_end = pos + kCentralSize + name_len + extra_len + comment_len;
    if (record_end > directory_end)
      return invalid_archive("central directory entry runs past its end");

    auto rest = record(src, pos + kCentralSize, name_len + extra_len);
    if (!rest) return std::move(rest).error();
    auto name = decode_entry_name(rest->slice(0, name_len), e.flags & kFlagUtf8);
    if (!name) return invalid_archive("entry name is not valid UTF-8");
    e.name = std::move(*name);
    if (auto st =
            apply_zip64_extra(*rest, name_len, extra_len, e, e.uncompressed_size == 0xFFFFFFFF,
                              e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
        !st)
      return st.error();
    if (disk != 0 && disk != 0xFFFF)
      return unsupported_archive("archives spanning several disks are not supported");
    entries.push_back(std::move(e));
    pos = record_end;
  }

  // Local headers: inside the archive, and each entry's header, data and descriptor before the
  // central directory without sharing a byte with another entry's.
  for (auto& e : entries) {
    if (!inside(src, e.local_header_offset, kLocalSize))
      return io_error("local header of \"" + e.name + "\" lies past the end of the archive");
    auto local = record(src, e.local_header_offset, kLocalSize);
    if (!local) return std::move(local).error();
    if (local->u32(0) != kLocalSignature)
      return invalid_archive("invalid local file header of \"" + e.name + "\"");
    e.data_offset = e.local_header_offset + kLocalSize + local->u16(26) + local->u16(28);
    if (!inside(src, e.data_offset, e.compressed_size))
      return io_error("data of \"" + e.name + "\" lies past the end of the archive");
  }
  std::vector<const DirectoryEntry*> by_offset;
  by_offset.reserve(entries.size());
  for (const auto& e : entries) by_offset.push_back(&e);
  std::sort(by_offset.begin(), by_offset.end(), [](const auto* a, const auto* b) {
    return a->local_header_offset < b->local_header_offset;
  });
  for (std::size_t i = 0; i < by_offset.size(); ++i) {
    const DirectoryEntry& e = *by_offset[i];
    // A data descriptor holds at least the CRC-32 and both sizes.
    std::uint64_t entry_end = e.data_offset + e.compressed_size;
    if (e.flags & kFlagDataDescriptor) entry_end += 12;
    std::uint64_t limit =
        i + 1 < by_offset.size() ? by_offset[i + 1]->local_header_offset : end->directory_offset;
    if (entry_end > limit) {
      if (i + 1 < by_offset.size())
        return invalid_archive("entries \"" + e.name + "\" and \"" + by_offset[i + 1]->name +
                               "\" overlap");
      return invalid_archive("entry \"" + e.name + "\" overlaps the central directory");
    }
  }
  return entries;
}

}  // namespace velnora::zip
