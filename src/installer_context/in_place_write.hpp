#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.hpp"

namespace velnora {

// Rewriting a file within itself (where no new file can be made beside it, or where a
// rename would split its hard links) so that a kill or a crash at any moment leaves
// it holding the old text or the new one, as the next load reads it.
//
// The new text first goes after the old one: a mark right after the old text, then,
// from where neither the old nor the new text reaches, the new text and a closing
// record (where it lies, its length and CRC-32). Once that is on disk the new text
// is copied to the front and the file cut to its length. A load that finds a whole
// closing record over a text such as the writer writes finishes the copy; one that
// finds the old text followed by the mark, or by the start of it, cuts the file back
// to the old text. Mark and record begin with the byte 0xFF, which UTF-8 never holds,
// so a file without them is read by the ordinary rules and no text of a user's is
// taken for either.

// Hands the text to `sink` in pieces; stops at the first failing piece.
using TextSink = std::function<Status(std::string_view)>;
using TextProducer = std::function<Status(const TextSink& sink)>;

// Writes the `length` bytes that `produce` gives over the regular file open for
// reading and writing as `fd`, flushed to disk. While the new text is not yet whole
// on disk, a failure takes the file back to its old text; after that, a failure
// leaves the write for the next load to finish. Errors: the system's reason, or the
// producer's error.
Status write_in_place(int fd, std::uint64_t length, const TextProducer& produce);

// A write of this kind that was cut off, as found in the file's whole text.
struct UnfinishedWrite {
  // Whether the new text was whole: the write is then finished, else undone.
  bool finish = false;
  // Where the text that the file is left with lies within the file's text now.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Whether `text` is what the file's writer writes as a new text.
using TextCheck = std::function<bool(std::string_view text)>;

// The unfinished write in `text`, the whole content of a file; nothing when the text
// holds none (it is then read as it is). A closing record counts only when the text it
// names passes `is_written_text`: a CRC-32 guards against a torn write, not against bytes
// made to match it. A file whose record checks over any other text is no unfinished write
// of ours, whatever precedes the record: it is read as it is, and left so.
std::optional<UnfinishedWrite> find_unfinished_write(std::string_view text,
                                                     const TextCheck& is_written_text);

// Finishes or undoes `write`, found in the file open for reading and writing as
// `fd`, flushed to disk. Errors: the system's reason.
Status settle(int fd, const UnfinishedWrite& write);

}  // namespace velnora
