#pragma once

#include <string>

#include "common/result.hpp"

namespace velnora {

// The three commands that run at once, inside the handler.

// True exactly when `path` names a folder, links followed; never an error.
bool validate_path(const std::string& path);

// The file's bytes as standard padded Base64, or the system's description of the
// read failure followed by " (os error N)".
Result<std::string> read_image_file(const std::string& path);

// Shows the folder in the desktop's file manager; failures are ignored.
void open_folder(const std::string& path);

}  // namespace velnora
