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

// Little-endian reads at a checked position.
class Bytes {
 public:
  explicit Bytes(std::span<const unsigned char> data) : data_(data) {}
  std::uint64_t size() const { return data_.size(); }
  bool has(std::uint64_t pos, std::uint64_t len) const {
    return pos <= data_.size() && len <= data_.size() - pos;
  }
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

struct DirectoryEnd {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_offset = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_limit = 0;  // where the records after the central directory begin
};

Result<DirectoryEnd> find_directory_end(const Bytes& in) {
  if (in.size() < kEndSize) return invalid_archive("could not find central directory end");
  // The end record is followed only by its comment of up to 65535 bytes: search backwards.
  std::uint64_t lowest = in.size() > kEndSize + 0xFFFF ? in.size() - kEndSize - 0xFFFF : 0;
  std::optional<std::uint64_t> end_pos;
  for (std::uint64_t pos = in.size() - kEndSize + 1; pos-- > lowest;) {
    if (in.u32(pos) == kEndSignature && pos + kEndSize + in.u16(pos + 20) <= in.size()) {
      end_pos = pos;
      break;
    }
  }
  if (!end_pos) return invalid_archive("could not find central directory end");
  std::uint64_t pos = *end_pos;
  if (in.u16(pos + 4) != 0 || in.u16(pos + 6) != 0)
    return unsupported_archive("archives spanning several disks are not supported");

  DirectoryEnd end;
  end.entry_count = in.u16(pos + 10);
  end.directory_size = in.u32(pos + 12);
  end.directory_offset = in.u32(pos + 16);
  end.directory_limit = pos;

  // A ZIP64 locator right before the end record points at the ZIP64 end record, whose fields win.
  if (pos >= kZip64LocatorSize && in.u32(pos - kZip64LocatorSize) == kZip64LocatorSignature) {
    std::uint64_t locator = pos - kZip64LocatorSize;
    if (in.u32(locator + 4) != 0 || in.u32(locator + 16) > 1)
      return unsupported_archive("archives spanning several disks are not supported");
    std::uint64_t end64 = in.u64(locator + 8);
    if (!in.has(end64, kZip64EndSize) || end64 > locator - kZip64EndSize)
      return invalid_archive("ZIP64 end of central directory lies outside the archive");
    if (in.u32(end64) != kZip64EndSignature)
      return invalid_archive("invalid ZIP64 end of central directory signature");
    if (in.u32(end64 + 16) != 0 || in.u32(end64 + 20) != 0)
      return unsupported_archive("archives spanning several disks are not supported");
    end.entry_count = in.u64(end64 + 32);
    end.directory_size = in.u64(end64 + 40);
    end.directory_offset = in.u64(end64 + 48);
    end.directory_limit = end64;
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

Result<std::vector<DirectoryEntry>> read_directory(std::span<const unsigned char> archive) {
  Bytes in(archive);
  auto end = find_directory_end(in);
  if (!end) return std::move(end).error();

  std::vector<DirectoryEntry> entries;
  // The count comes from the archive: reserve no more than its central directory can hold.
  entries.reserve(std::min<std::uint64_t>(end->entry_count, end->directory_size / kCentralSize));
  std::uint64_t pos = end->directory_offset;
  const std::uint64_t directory_end = end->directory_offset + end->directory_size;
  for (std::uint64_t index = 0; index < end->entry_count; ++index) {
    if (pos + kCentralSize > directory_end)
      return invalid_archive("central directory holds fewer entries than its end record says");
    if (in.u32(pos) != kCentralSignature)
      return invalid_archive("invalid central directory header");
    DirectoryEntry e;
    e.flags = in.u16(pos + 8);
    e.method = in.u16(pos + 10);
    e.crc32 = in.u32(pos + 16);
    e.compressed_size = in.u32(pos + 20);
    e.uncompressed_size = in.u32(pos + 24);
    std::uint64_t name_len = in.u16(pos + 28);
    std::uint64_t extra_len = in.u16(pos + 30);
    std::uint64_t comment_len = in.u16(pos + 32);
    std::uint16_t disk = in.u16(pos + 34);
    e.local_header_offset = in.u32(pos + 42);
    std::uint64_t record_end = pos + kCentralSize + name_len + extra_len + comment_len;
    if (record_end > directory_end)
      return invalid_archive("central directory entry runs past its end");

    auto name = decode_entry_name(in.slice(pos + kCentralSize, name_len), e.flags & kFlagUtf8);
    if (!name) return invalid_archive("entry name is not valid UTF-8");
    e.name = std::move(*name);
    if (auto st = apply_zip64_extra(
            in, pos + kCentralSize + name_len, extra_len, e, e.uncompressed_size == 0xFFFFFFFF,
            e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF);
        !st)
      return st.error();
    if (disk != 0 && disk != 0xFFFF)
      return unsupported_archive("archives spanning several disks are not supported");
    entries.push_back(std::move(e));
    pos = record_end;
  }

  // Local headers: inside the buffer, and each entry's header, data and descriptor before the
  // central directory without sharing a byte with another entry's.
  for (auto& e : entries) {
    if (!in.has(e.local_header_offset, kLocalSize))
      return io_error("local header of \"" + e.name + "\" lies past the end of the archive");
    if (in.u32(e.local_header_offset) != kLocalSignature)
      return invalid_archive("invalid local file header of \"" + e.name + "\"");
    e.data_offset = e.local_header_offset + kLocalSize + in.u16(e.local_header_offset + 26) +
                    in.u16(e.local_header_offset + 28);
    if (!in.has(e.data_offset, e.compressed_size))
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
