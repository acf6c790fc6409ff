#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "maker_service.hpp"

namespace velnora::maker {

// Answers the request path `path` (already percent-decoded) with the file it names under
// `root`: a folder answers its "index.html" (asked without the final "/", it redirects there).
// Nothing outside `root` is ever read: a path with a "." or ".." component, a backslash or a NUL is
// refused, and the file is opened beneath `root` with symbolic links refused at every step. Nothing
// when there is no such file (or it was refused).
std::optional<Answer> serve_site_file(const std::filesystem::path& root, const std::string& path);

// The content type of a site file, by its extension.
std::string site_content_type(const std::filesystem::path& file);

}  // namespace velnora::maker
