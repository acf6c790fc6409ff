#pragma once

#include <cstdint>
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

// The archive's entries in central-directory order. Reading it checks that every record lies inside
// the buffer, that each entry's local header, data and data descriptor lie before the central
// directory and that no two entries share any byte, so a later read of an entry's data cannot leave
// its range.
Result<std::vector<DirectoryEntry>> read_directory(ArchiveSource& archive);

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
