#pragma once

#include <filesystem>
#include <span>

#include "common/result.hpp"

namespace velnora {

// Unpacks a ZIP archive held in memory (a heap buffer or a mapped file) into `folder`, entry by
// entry in central-directory order. Nothing is ever written outside `folder`: names that would
// leave it are refused and no symbolic link is followed inside it. Every entry that is not a folder
// becomes a plain file, written under a temporary name and renamed into place, so two extractions
// writing the same path never mix their data. The first failure ends the extraction; what was
// written before it stays.
//
// Error texts: "invalid Zip archive: ..." for a damaged container, "unsupported Zip archive: ..."
// for an unsupported method or an encrypted entry, "i/o error: ..." when a record lies past the end
// of the buffer, "Invalid checksum" when an entry's CRC-32 does not match (the file is left
// written), the decoder's text for damaged compressed data and the file system's text for a failed
// write.
Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder);

struct ExtractOptions {
  // The archive is a read-only mapping of a file (never a heap buffer: its pages would read back as
  // zeros). It is then read through the kernel into a small reused buffer, much faster than
  // touching each fresh page of the mapping, and pages already unpacked are dropped from the
  // process as it goes, so a large mapped part does not stay resident; the kernel rereads them from
  // the file if needed.
  bool mapped_file = false;
};

Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder,
                       const ExtractOptions& options);

}  // namespace velnora
