#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace velnora {

// The commands on one path: validate_path and open_folder run at once, inside the
// handler; read_image_file runs as a task.

// True exactly when `path` names a folder, links followed; never an error (a
// name with a NUL byte is false).
bool validate_path(const std::string& path);

// The largest file read_image_file reads: 4 MiB, more than a cover needs even at
// many times the window's size (a real one is a few hundred KiB). Read and shown as a
// data address, a cover's Base64 text is held several times over by the application
// (its answer, its JSON text, the web view's copies, about ten times the file in all)
// and by its web view, so this bounds what one cover can cost them: a cover at the
// limit raises the application by about 55 MiB, well within its 256 MiB.
constexpr std::size_t kMaxImageFileBytes = std::size_t{4} << 20;

// The file's bytes as standard padded Base64, or the system's description of the
// read failure followed by " (os error N)". Only a regular file of at most
// kMaxImageFileBytes is read, opened without blocking: a FIFO, a device, a folder,
// a larger file, a name with a NUL byte or a failed allocation is refused. Reads
// one file at a time and holds nothing but the answer; it blocks, so it runs off
// the window's thread.
Result<std::string> read_image_file(const std::string& path);

// Shows the folder in the desktop's file manager; anything but a local folder
// opens nothing, and failures are ignored.
void open_folder(const std::string& path);

}  // namespace velnora
