#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "zip/archive_source.hpp"

namespace velnora::zip {

// One entry of the central directory, with the sizes and offsets that ZIP64 fields replace.
struct DirectoryEntry {
  std::string name;  // UTF-8: as stored when flagged so, otherwise decoded from code page 437
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint64_t data_offset = 0;  // where the entry's (compressed) data starts in the archive
};

// The archive's central directory, read one record at a time so that memory does not grow with
// the number of entries: check() goes over every record once, then next() hands out the entries
// again in central-directory order, and find_data() reads an entry's local header when the entry is
// about to be unpacked. Together they make sure that every record lies inside the archive, that
// each entry's local header, data and data descriptor lie before the central directory and that no
// two entries share any byte, so a later read of an entry's data cannot leave its range.
//
// Entries whose local headers follow the directory's order (as every writer makes them) are checked
// against their neighbours as they go by; a directory out of that order is sorted by offset, which
// holds 24 bytes an entry, so such a directory is refused above kMaxUnorderedEntries.
class DirectoryReader {
 public:
  // Finds the end records of the archive read through `records`, which the reader goes on using
  // and which must outlive it.
  static Result<DirectoryReader> open(ArchiveSource& records);

  static constexpr std::uint64_t kMaxUnorderedEntries = 1u << 20;

  std::uint64_t directory_offset() const { return directory_offset_; }

  // Goes over every record: each must be well formed and lie inside the directory; each entry's
  // local header and data must lie inside the archive, and no two entries may share a byte as far
  // as the central directory tells. `each` sees every entry (without its data_offset) and may end
  // the pass with a failure. Runs once, before next().
  Status check(const std::function<Status(const DirectoryEntry&)>& each);

  // The next entry in central-directory order; false after the last.
  Result<bool> next(DirectoryEntry& entry);
  // Reads, from `data`, the local header of the entry that next() gave last: sets its data_offset
  // and checks that its data and data descriptor end before the next entry's local header.
  Status find_data(ArchiveSource& data, DirectoryEntry& entry);

 private:
  struct Range {
    std::uint64_t local_header_offset;
    std::uint64_t min_end;  // the entry's end with a local header of no name and no extra field
    std::uint64_t record;   // where its central record starts
  };

  explicit DirectoryReader(ArchiveSource& records) : records_(&records) {}
  // Reads the central record at `pos` into `entry`; answers where the record ends.
  Result<std::uint64_t> parse(std::uint64_t pos, DirectoryEntry& entry);
  // Reads the record at pos_ into ahead_ (its place in ahead_record_) and moves pos_ past it.
  Status read_ahead();
  Result<std::string> name_at(std::uint64_t record);
  Status collect_ranges();
  Error overlap(const std::string& first, std::uint64_t second_record);

  ArchiveSource* records_;
  std::uint64_t entry_count_ = 0;
  std::uint64_t directory_offset_ = 0;
  std::uint64_t directory_size_ = 0;
  bool ordered_ = true;
  std::vector<Range> ranges_;  // by offset, only for a directory out of order

  // The walk of next(): the entry after the current one, already read when in order.
  std::uint64_t index_ = 0;
  std::uint64_t pos_ = 0;
  std::optional<DirectoryEntry> ahead_;
  std::uint64_t ahead_record_ = 0;
  // Where the entry after the current one in offset order starts (the directory after the last)
  // and where its central record is (none for the directory).
  std::uint64_t successor_offset_ = 0;
  std::optional<std::uint64_t> successor_record_;
};

// Flag bits of the general-purpose field.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagLzmaEndMarker = 0x0002;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Error texts of the reader.
Error invalid_archive(const std::string& what);
Error unsupported_archive(const std::string& what);
Error io_error(const std::string& what);

}  // namespace velnora::zip
