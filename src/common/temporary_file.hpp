#pragma once

#include <string>
#include <string_view>

namespace velnora {

// Files written beside the one they replace, then renamed over it, are named
// ".<name>~velnora-write-" and six letters or digits (mkostemp's XXXXXX): a hidden
// name with the program's own mark that a person would not give a file, so a
// sweep of stale ones never takes a file of the user's.
inline constexpr std::string_view kTemporaryMark = "~velnora-write-";

// The most bytes one name in a folder may have.
inline constexpr std::size_t kLongestFileName = 255;

// What of `file_name` a temporary name carries: its start, cut so that the
// temporary name is no longer than a name may be even where `file_name` is.
inline std::string_view temporary_stem(std::string_view file_name) {
  return file_name.substr(0, kLongestFileName - 1 - kTemporaryMark.size() - 6);
}

// The mkostemp pattern of a temporary file for `file_name`, without its folder.
inline std::string temporary_pattern(std::string_view file_name) {
  return "." + std::string(temporary_stem(file_name)) + std::string(kTemporaryMark) + "XXXXXX";
}

// Whether `name` has exactly the shape temporary_pattern(file_name) gives.
inline bool is_temporary_of(std::string_view name, std::string_view file_name) {
  const std::string_view stem = temporary_stem(file_name);
  const std::size_t prefix = 1 + stem.size() + kTemporaryMark.size();
  if (name.size() != prefix + 6 || name[0] != '.') return false;
  if (name.substr(1, stem.size()) != stem ||
      name.substr(1 + stem.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  for (char c : name.substr(prefix))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace velnora
