#include "zip/extract.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "zip/archive_source.hpp"
#include "zip/entry_decoder.hpp"
#include "zip/entry_name.hpp"
#include "zip/output_folder.hpp"
#include "zip/zip_directory.hpp"

namespace velnora {
namespace {

// Writes an entry's bytes to its file while summing their CRC-32, refusing any byte past the
// declared size so that a lying archive cannot fill the disk.
class FileSink final : public zip::ChunkSink {
 public:
  FileSink(zip::PendingFile& file, const zip::DirectoryEntry& entry) : file_(file), entry_(entry) {}

  Status put(std::span<const unsigned char> bytes) override {
    if (bytes.size() > entry_.uncompressed_size - written_)
      return zip::invalid_archive("\"" + entry_.name + "\" holds more data than its declared size");
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    written_ += bytes.size();
    return file_.write(bytes);
  }

  std::uint64_t written() const { return written_; }
  std::uint32_t crc() const { return crc_; }

 private:
  zip::PendingFile& file_;
  const zip::DirectoryEntry& entry_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

Status extract_file(zip::ArchiveSource& archive, const zip::DirectoryEntry& entry,
                    const std::vector<std::string_view>& components, zip::OutputFolder& out,
                    zip::EntryDecoder& decoder) {
  if (components.empty())
    return make_error("entry name \"" + entry.name + "\" names no file inside the product folder");
  auto file = out.create_file(components);
  if (!file) return std::move(file).error();
  FileSink sink(*file, entry);
  {
    zip::InputFeed input(archive, entry.data_offset, entry.compressed_size);
    Status st = decoder.decode(entry.method, input, entry.uncompressed_size, sink);
    // Data cut short by a failed read: the read's failure is the cause.
    if (!input.error().empty()) return make_error(input.error());
    if (!st) return st;
  }
  if (sink.written() != entry.uncompressed_size)
    return zip::invalid_archive("\"" + entry.name + "\" holds less data than its declared size");
  if (auto st = file->commit(); !st) return st;
  // The data stays written: only then does the checksum fail the extraction.
  if (sink.crc() != entry.crc32) return make_error("Invalid checksum");
  return {};
}

// Refuses a path that the system could not reach once joined onto the product folder (whose
// absolute path is `base` bytes long): longer than PATH_MAX in all or with a component longer than
// NAME_MAX. Names that would leave the folder are left to the entry-by-entry check.
Status check_path_length(const zip::DirectoryEntry& entry, std::size_t base) {
  auto components = zip::safe_components(entry.name);
  if (!components) return {};
  std::size_t length = base;
  bool too_long = false;
  for (auto component : *components) {
    length += 1 + component.size();
    too_long = too_long || component.size() > NAME_MAX;
  }
  // The path and its terminating NUL must fit in PATH_MAX bytes.
  if (too_long || length >= PATH_MAX)
    return make_error("entry name \"" + entry.name +
                      "\" is too long: its path in the product folder passes the system's limit");
  return {};
}

// `records` reads the central directory and `data` the entries; for a file they are two sources,
// so that each reads its own region front to back.
Status extract_from(zip::ArchiveSource& records, zip::ArchiveSource& data,
                    const std::filesystem::path& folder, const ExtractOptions& options) {
  auto directory = zip::DirectoryReader::open(records);
  if (!directory) return std::move(directory).error();

  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().native();
  if (ec) return make_error("the product folder's path cannot be measured: " + ec.message());
  std::size_t base = absolute.size();
  while (base > 1 && absolute[base - 1] == '/') --base;
  // Every record is checked, and every path measured, before anything is written.
  if (auto st = directory->check([&](const auto& entry) { return check_path_length(entry, base); });
      !st)
    return st;

  auto out = zip::OutputFolder::open(folder);
  if (!out) return std::move(out).error();
  zip::EntryDecoder decoder(*options.budget);
  // Read-ahead of entries stops where the central directory begins.
  data.set_read_limit(directory->directory_offset());

  zip::DirectoryEntry entry;
  for (;;) {
    auto more = directory->next(entry);
    if (!more) return std::move(more).error();
    if (!*more) return {};
    if (auto st = directory->find_data(data, entry); !st) return st;
    if (entry.flags & (zip::kFlagEncrypted | zip::kFlagStrongEncryption))
      return zip::unsupported_archive("encrypted file \"" + entry.name + "\"");
    if (!zip::method_supported(entry.method))
      return zip::unsupported_archive("compression method " + std::to_string(entry.method) +
                                      " of \"" + entry.name + "\" is not supported");
    auto components = zip::safe_components(entry.name);
    if (!components)
      return make_error("entry name \"" + entry.name + "\" points outside the product folder");
    if (!entry.name.empty() && entry.name.back() == '/') {
      if (auto st = out->make_folder(*components); !st) return st;
      continue;
    }
    if (auto st = extract_file(data, entry, *components, *out, decoder); !st) return st;
  }
}

// Running out of memory fails the extraction, never the process.
template <class Run>
Status extract_guarded(Run&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while unpacking");
  }
}

// The central directory is read in pieces this large: a directory of up to this size is read once
// for both of its passes.
constexpr std::size_t kDirectoryPiece = 4 * 1024 * 1024;

}  // namespace

Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder,
                       const ExtractOptions& options) {
  return extract_guarded([&] {
    zip::ArchiveSource source(archive);
    return extract_from(source, source, folder, options);
  });
}

Status extract_archive_file(int fd, std::uint64_t size, const std::filesystem::path& folder,
                            const ExtractOptions& options) {
  return extract_guarded([&] {
    zip::ArchiveSource records(fd, size, kDirectoryPiece);
    zip::ArchiveSource data(fd, size);
    return extract_from(records, data, folder, options);
  });
}

Status extract_archive_file(const std::filesystem::path& archive,
                            const std::filesystem::path& folder, const ExtractOptions& options) {
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return make_error("failed to open \"" + archive.string() +
                      "\": " + std::generic_category().message(errno));
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0)
    result = make_error("failed to read the size of \"" + archive.string() +
                        "\": " + std::generic_category().message(errno));
  else
    result = extract_archive_file(fd, static_cast<std::uint64_t>(st.st_size), folder, options);
  ::close(fd);
  return result;
}

}  // namespace velnora
