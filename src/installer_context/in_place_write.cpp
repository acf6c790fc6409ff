#include "installer_context/in_place_write.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_descriptor.hpp"
#include "installer_context/os_error.hpp"
#include "json/reader.hpp"

namespace velnora {
namespace {

// Right after the old text while the new one is written.
constexpr std::string_view kMark = "\xFF\xFEvelnora unfinished write\xFE\xFF";

// The closing record, the file's last bytes: kRecordStart, the new text's offset and
// length (16 lowercase hexadecimal digits each) and its CRC-32 (8), each after a
// blank, then kRecordEnd.
constexpr std::string_view kRecordStart = "\xFF\xFEvelnora write";
constexpr std::string_view kRecordEnd = "\xFE\xFF";
constexpr std::size_t kRecordSize =
    kRecordStart.size() + 1 + 16 + 1 + 16 + 1 + 8 + kRecordEnd.size();

std::string closing_record(std::uint64_t offset, std::uint64_t length, std::uint32_t crc) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %016llx %016llx %08x",
                static_cast<unsigned long long>(offset), static_cast<unsigned long long>(length),
                static_cast<unsigned>(crc));
  return std::string(kRecordStart) + numbers + std::string(kRecordEnd);
}

// The value of `digits` lowercase hexadecimal digits; nothing for any other byte.
std::optional<std::uint64_t> hexadecimal(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::uint32_t crc32(std::string_view bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// The write whose closing record ends `text`, when that record and the text it
// names are whole.
std::optional<UnfinishedWrite> whole_new_text(std::string_view text) {
  if (text.size() < kRecordSize) return std::nullopt;
  std::string_view record = text.substr(text.size() - kRecordSize);
  if (!record.starts_with(kRecordStart) || !record.ends_with(kRecordEnd)) return std::nullopt;
  std::string_view fields = record.substr(kRecordStart.size());
  if (fields[0] != ' ' || fields[17] != ' ' || fields[34] != ' ') return std::nullopt;
  auto offset = hexadecimal(fields.substr(1, 16));
  auto length = hexadecimal(fields.substr(18, 16));
  auto crc = hexadecimal(fields.substr(35, 8));
  if (!offset || !length || !crc) return std::nullopt;
  const std::uint64_t before_record = text.size() - kRecordSize;
  // The new text ends where the record begins, and lies past where it is copied to.
  if (*offset > before_record || before_record - *offset != *length || *offset < *length)
    return std::nullopt;
  if (crc32(text.substr(*offset, *length)) != *crc) return std::nullopt;
  return UnfinishedWrite{.finish = true, .offset = *offset, .length = *length};
}

// The write cut off before its new text was whole: the old text, one JSON value with
// the blanks after it, followed by the mark or the start of it.
std::optional<UnfinishedWrite> old_text_with_mark(std::string_view text) {
  json::TextReader reader(text);
  if (!reader.skip_value()) return std::nullopt;
  reader.peek_past_whitespace();
  std::string_view rest = text.substr(reader.index());
  if (rest.empty() || !(rest.starts_with(kMark) || kMark.starts_with(rest))) return std::nullopt;
  return UnfinishedWrite{.finish = false, .offset = 0, .length = reader.index()};
}

// Writes `bytes` at `offset` (the file's position is left after them); 0 or errno.
int write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
  return write_all(fd, bytes);
}

// Copies `length` bytes at `from` to the start of the file; 0 or errno.
int copy_to_front(int fd, std::uint64_t from, std::uint64_t length) {
  std::vector<char> buffer(std::min<std::uint64_t>(length, 1 << 20));
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  for (std::uint64_t done = 0; done < length;) {
    std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
    ssize_t got = ::pread(fd, buffer.data(), wanted, static_cast<off_t>(from + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // The file ends before the text it should hold.
    if (got == 0) return EIO;
    if (int error = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return error;
    done += static_cast<std::uint64_t>(got);
  }
  return 0;
}

int flush(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int cut_at(int fd, std::uint64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

}  // namespace

std::optional<UnfinishedWrite> find_unfinished_write(std::string_view text,
                                                     const TextCheck& is_written_text) {
  // Both shapes hold 0xFF, which a file that is UTF-8 text does not: it is read as it is.
  if (text.find('\xFF') == std::string_view::npos) return std::nullopt;
  if (auto found = whole_new_text(text)) {
    // A torn write never leaves a checking CRC-32 over a text it did not write: such a record
    // was made by something else, and the file is not ours to finish or undo.
    if (!is_written_text(text.substr(found->offset, found->length))) return std::nullopt;
    return found;
  }
  return old_text_with_mark(text);
}

Status settle(int fd, const UnfinishedWrite& write) {
  int error = 0;
  // The copy reaches the disk before the cut takes the new text's only whole copy away.
  if (write.finish) error = copy_to_front(fd, write.offset, write.length);
  if (!error && write.finish) error = flush(fd);
  if (!error) error = cut_at(fd, write.length);
  if (!error) error = flush(fd);
  if (error) return make_error(os_error(error));
  return {};
}

Status write_in_place(int fd, std::uint64_t length, const TextProducer& produce) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return make_error(os_error(errno));
  const std::uint64_t old_length = static_cast<std::uint64_t>(info.st_size);
  // Past both texts, so that copying the new one to the front never writes over it.
  const std::uint64_t offset = std::max<std::uint64_t>(old_length + kMark.size(), length);
  const std::uint64_t end = offset + length + kRecordSize;
  // Room for all of it first, so that a full disk fails before anything is written;
  // KEEP_SIZE leaves the file's length as it is. A file system that cannot reserve
  // goes on without.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(old_length),
                  static_cast<off_t>(end - old_length)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return make_error(os_error(errno));

  // Until the new text is whole on disk, a failure takes the file back to the old one.
  const auto undo = [&](Error error) -> Status {
    if (cut_at(fd, old_length) == 0) (void)flush(fd);
    return error;
  };
  if (int error = write_at(fd, kMark, old_length)) return undo(make_error(os_error(error)));
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
    return undo(make_error(os_error(errno)));
  std::uint64_t written = 0;
  std::uint32_t crc = 0;
  Status produced = produce([&](std::string_view piece) -> Status {
    if (int error = write_all(fd, piece)) return make_error(os_error(error));
    crc = libdeflate_crc32(crc, piece.data(), piece.size());
    written += piece.size();
    return {};
  });
  if (!produced) return undo(produced.error());
  if (written != length) return undo(make_error("the new text was not of its announced length"));
  if (int error = write_all(fd, closing_record(offset, length, crc)))
    return undo(make_error(os_error(error)));
  if (int error = flush(fd)) return undo(make_error(os_error(error)));

  return settle(fd, UnfinishedWrite{.finish = true, .offset = offset, .length = length});
}

}  // namespace velnora
