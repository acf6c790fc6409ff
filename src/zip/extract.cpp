#include "zip/extract.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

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
                    zip::EntryDecoder& decoder, const zip::DecoderNeed& need) {
  auto file = out.create_file(components);
  if (!file) return std::move(file).error();
  FileSink sink(*file, entry);
  {
    zip::InputFeed input(archive, entry.data_offset, entry.compressed_size);
    Status st = decoder.decode(entry, need, input, sink);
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

// The central directory is read in pieces this large: a directory of up to this size is read once
// for both of its passes.
constexpr std::size_t kDirectoryPiece = 4 * 1024 * 1024;

// Unpacks every entry of the extraction made of `archive...`, waiting on this thread whenever an
// entry waits for room. Running out of memory fails the extraction, never the process.
template <class... Archive>
Status extract_waiting(const std::filesystem::path& folder, const ExtractOptions& options,
                       Archive... archive) {
  try {
    Extraction extraction(archive..., folder, options);
    for (;;) {
      Result<bool> done = extraction.run();
      if (!done) return std::move(done).error();
      if (*done) return {};
      std::mutex mutex;
      std::condition_variable came;
      bool resumed = false;
      const auto resume = [&] {
        // Told under the lock, so this frame cannot end before the teller is done with it.
        std::lock_guard lock(mutex);
        resumed = true;
        came.notify_one();
      };
      // The archive is the caller's memory or file: nothing to move.
      if (Status st = extraction.wait_for_room(nullptr, resume); !st) return st;
      std::unique_lock lock(mutex);
      came.wait(lock, [&] { return resumed; });
    }
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while unpacking");
  }
}

}  // namespace

// `records` reads the central directory and `data` the entries: two sources, so that each reads
// its own region of a file front to back.
struct Extraction::State {
  State(std::span<const unsigned char> archive, std::filesystem::path folder,
        const ExtractOptions& options)
      : records(archive),
        data(archive),
        folder(std::move(folder)),
        decoders(*options.decoders),
        decoder(*options.budget, *options.decoders) {}
  State(int fd, std::uint64_t size, std::filesystem::path folder, const ExtractOptions& options)
      : records(fd, size, kDirectoryPiece),
        data(fd, size),
        folder(std::move(folder)),
        decoders(*options.decoders),
        decoder(*options.budget, *options.decoders) {}

  Status open();
  // The next file entry, checked, with its need; false after the last entry.
  Result<bool> next_file();
  Result<bool> run();

  zip::ArchiveSource records;
  zip::ArchiveSource data;
  std::filesystem::path folder;
  MemoryBudget& decoders;
  zip::EntryDecoder decoder;
  std::optional<zip::DirectoryReader> directory;
  std::optional<zip::OutputFolder> out;
  // The entry being unpacked, the components of its name, and what its decoder needs, kept
  // while it waits for room.
  zip::DirectoryEntry entry;
  std::vector<std::string_view> components;
  std::optional<zip::DecoderNeed> need;
};

Status Extraction::State::open() {
  auto opened = zip::DirectoryReader::open(records);
  if (!opened) return std::move(opened).error();
  directory.emplace(std::move(*opened));

  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(folder, ec).lexically_normal().native();
  if (ec) return make_error("the product folder's path cannot be measured: " + ec.message());
  std::size_t base = absolute.size();
  while (base > 1 && absolute[base - 1] == '/') --base;
  // Every record is checked, and every path measured, before anything is written.
  if (auto st = directory->check([&](const auto& entry) { return check_path_length(entry, base); });
      !st)
    return st;

  auto made = zip::OutputFolder::open(folder);
  if (!made) return std::move(made).error();
  out.emplace(std::move(*made));
  // Read-ahead of entries stops where the central directory begins.
  data.set_read_limit(directory->directory_offset());
  return {};
}

Result<bool> Extraction::State::next_file() {
  for (;;) {
    auto more = directory->next(entry);
    if (!more || !*more) return more;
    if (auto st = directory->find_data(data, entry); !st) return st.error();
    if (entry.flags & (zip::kFlagEncrypted | zip::kFlagStrongEncryption))
      return zip::unsupported_archive("encrypted file \"" + entry.name + "\"");
    if (!zip::method_supported(entry.method))
      return zip::unsupported_archive("compression method " + std::to_string(entry.method) +
                                      " of \"" + entry.name + "\" is not supported");
    auto safe = zip::safe_components(entry.name);
    if (!safe)
      return make_error("entry name \"" + entry.name + "\" points outside the product folder");
    if (!entry.name.empty() && entry.name.back() == '/') {
      if (auto st = out->make_folder(*safe); !st) return st.error();
      continue;
    }
    if (safe->empty())
      return make_error("entry name \"" + entry.name +
                        "\" names no file inside the product folder");
    components = std::move(*safe);
    auto needed = zip::decoder_need(entry, data);
    if (!needed) return std::move(needed).error();
    need = *needed;
    return true;
  }
}

Result<bool> Extraction::State::run() {
  if (!directory)
    if (auto st = open(); !st) return st.error();
  for (;;) {
    if (!need) {
      auto more = next_file();
      if (!more) return more;
      if (!*more) return true;  // every entry is unpacked
    }
    if (!decoder.take_room(*need)) return false;
    const zip::DecoderNeed taken = *std::exchange(need, std::nullopt);
    if (auto st = extract_file(data, entry, components, *out, decoder, taken); !st)
      return st.error();
  }
}

Extraction::Extraction(std::span<const unsigned char> archive, std::filesystem::path folder,
                       const ExtractOptions& options)
    : state_(std::make_unique<State>(archive, std::move(folder), options)) {}

Extraction::Extraction(int fd, std::uint64_t size, std::filesystem::path folder,
                       const ExtractOptions& options)
    : state_(std::make_unique<State>(fd, size, std::move(folder), options)) {}

Extraction::~Extraction() = default;

Result<bool> Extraction::run() { return state_->run(); }

Status Extraction::wait_for_room(const MoveToFile& move_to_file, std::function<void()> resume) {
  State& state = *state_;
  state.decoder.let_go(state.data);
  if (move_to_file && state.data.in_memory()) {
    Result<int> file = move_to_file();
    if (!file) return std::move(file).error();
    state.records.read_from_file(*file, kDirectoryPiece);
    state.data.read_from_file(*file);
  }
  const std::size_t wanted = state.need ? state.need->charge : 0;
  state.decoders.when_room(wanted, [this, resume = std::move(resume)](BudgetLease room) {
    state_->decoder.give_room(std::move(room));
    resume();
  });
  return {};
}

Status extract_archive(std::span<const unsigned char> archive, const std::filesystem::path& folder,
                       const ExtractOptions& options) {
  return extract_waiting(folder, options, archive);
}

Status extract_archive_file(int fd, std::uint64_t size, const std::filesystem::path& folder,
                            const ExtractOptions& options) {
  return extract_waiting(folder, options, fd, size);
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
