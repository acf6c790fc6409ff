#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace velnora {

// A file-system error as the page reads it: the system's description and its number.
std::string file_error_text(const std::error_code& error);
// The same for the error of the last failed system call (errno).
std::string last_file_error_text();

// Makes `folder` with its missing parents; a failure names `what` and the folder, so that the
// user knows which folder to look at ("Could not make the product folder "…": …").
Status make_folder(const std::filesystem::path& folder, std::string_view what);

// make_folder for the folder of the cover copies, "tmp" beside the executable in `app_folder`.
Status make_cover_folder(const std::filesystem::path& app_folder);

// True when `name` is exactly one ordinary path component: not empty, neither "." nor
// "..", no "/" or "\", no drive ("C:") prefix, no NUL.
bool is_plain_component(std::string_view name);

// The cover copy's name: every ".zip" of `file_name` becomes ".jpg", left to right,
// case-sensitive.
std::string cover_copy_name(std::string_view file_name);

// Refuses a `file_name` whose cover copy's name would be longer than a file name may be
// (255 bytes), naming the limit: the copy is made only after every part is unpacked, so
// the installation is refused before anything is downloaded instead.
Status check_cover_copy_length(std::string_view file_name);

// Copies "CoverImage.jpg" from the top of `product_folder` into `app_folder`/"tmp"
// under cover_copy_name(file_name), replacing a file of that name whole or not at all
// (a failed copy keeps the earlier one). "tmp" is created
// first, also when there is no cover. Answers the copy's path, or the empty path when
// the product has no cover.
Result<std::filesystem::path> copy_cover_image(const std::filesystem::path& app_folder,
                                               const std::filesystem::path& product_folder,
                                               std::string_view file_name);

// Bytes under `path`, symbolic links counted by their own size and never followed, at any
// depth of nesting.
// A path that is not an existing folder measures 0.
Result<std::uint64_t> dir_size(const std::filesystem::path& path);

// "12.34 MB" below 2^30 bytes, else "1.23 GB"; two decimals, exact ties to even.
std::string size_text(std::uint64_t bytes);

}  // namespace velnora
