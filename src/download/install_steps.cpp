#include "download/install_steps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace velnora {

namespace fs = std::filesystem;

std::string file_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

std::string cover_copy_name(std::string_view file_name) {
  std::string out;
  out.reserve(file_name.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = file_name.find(".zip", at);
    if (found == std::string_view::npos) break;
    out.append(file_name.substr(at, found - at));
    out.append(".jpg");
    at = found + 4;
  }
  out.append(file_name.substr(at));
  return out;
}

Result<fs::path> copy_cover_image(const fs::path& app_folder, const fs::path& product_folder,
                                  std::string_view file_name) {
  std::error_code error;
  const fs::path cover_folder = app_folder / "tmp";
  fs::create_directories(cover_folder, error);
  if (error) return make_error(file_error_text(error));

  const fs::path cover = product_folder / "CoverImage.jpg";
  // Links are followed; a folder of that name counts as present.
  if (const fs::file_status found = fs::status(cover, error); error || !fs::exists(found))
    return fs::path();

  const std::string name = cover_copy_name(file_name);
  if (!is_plain_component(name))
    return make_error("The cover image cannot be named \"" + name +
                      "\": it must be a single file name");
  const fs::path copy = cover_folder / name;
  fs::copy_file(cover, copy, fs::copy_options::overwrite_existing, error);
  if (error) return make_error(file_error_text(error));
  return copy;
}

Result<std::uint64_t> dir_size(const fs::path& path) {
  std::error_code error;
  if (!fs::is_directory(path, error)) return std::uint64_t{0};
  std::uint64_t total = 0;
  fs::directory_iterator entries(path, error);
  if (error) return make_error(file_error_text(error));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return make_error(file_error_text(error));
    const fs::directory_entry& entry = *entries;
    const fs::file_status own = entry.symlink_status(error);
    if (error) return make_error(file_error_text(error));
    if (fs::is_directory(own)) {
      Result<std::uint64_t> inner = dir_size(entry.path());
      if (!inner) return inner.error();
      total += *inner;
      continue;
    }
    // Anything else counts by its own size: a link by the length of the path it holds,
    // never by its target.
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0)
      return make_error(file_error_text(std::error_code(errno, std::generic_category())));
    total += static_cast<std::uint64_t>(info.st_size);
  }
  if (error) return make_error(file_error_text(error));
  return total;
}

std::string size_text(std::uint64_t bytes) {
  const double n = static_cast<double>(bytes);
  const double gib = n / 1073741824.0;
  char text[64];
  // printf rounds the double's exact value, ties to even.
  if (gib >= 1.0)
    std::snprintf(text, sizeof text, "%.2f GB", gib);
  else
    std::snprintf(text, sizeof text, "%.2f MB", n / 1048576.0);
  return text;
}

}  // namespace velnora
