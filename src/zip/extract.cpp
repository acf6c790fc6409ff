#include "zip/extract.hpp"

#include <libdeflate.h>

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

Status extract_file(std::span<const unsigned char> archive, const zip::DirectoryEntry& entry,
                    const std::vector<std::string_view>& components, zip::OutputFolder& out,
                    zip::EntryDecoder& decoder, zip::OutputBuffer* staging) {
  if (components.empty())
    return make_error("entry name \"" + entry.name + "\" names no file inside the product folder");
  auto file = out.create_file(components);
  if (!file) return std::move(file).error();
  FileSink sink(*file, entry);
  {
    zip::InputFeed input(archive.subspan(entry.data_offset, entry.compressed_size), staging);
    if (auto st = decoder.decode(entry.method, input, entry.uncompressed_size, sink); !st)
      return st;
  }
  if (sink.written() != entry.uncompressed_size)
    return zip::invalid_archive("\"" + entry.name + "\" holds less data than its declared size");
  if (auto st = file->commit(); !st) return st;
  // The data stays written: only then does the checksum fail the extraction.
  if (sink.crc() != entry.crc32) return make_error("Invalid checksum");
  return {};
}

}  // namespace

Status extract_archive(std::span<const unsigned char> archive,
                       const std::filesystem::path& folder) {
  return extract_archive(archive, folder, ExtractOptions{});
}

Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder,
                       const ExtractOptions& options) {
  auto entries = zip::read_directory(archive);
  if (!entries) return std::move(entries).error();
  auto out = zip::OutputFolder::open(folder);
  if (!out) return std::move(out).error();
  zip::EntryDecoder decoder;
  zip::OutputBuffer staging;

  for (const auto& entry : *entries) {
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
    if (auto st = extract_file(archive, entry, *components, *out, decoder,
                               options.mapped_file ? &staging : nullptr);
        !st)
      return st;
  }
  return {};
}

}  // namespace velnora
