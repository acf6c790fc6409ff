#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// The few things core code needs from the operating system beyond files.
// Linux backend: platform_linux.cpp. A Windows backend maps them as:
//   executable_path -> GetModuleFileNameW(nullptr, ...)
//   open_folder     -> CreateProcessW of "explorer" with the folder's address as its one argument,
//                      standard handles inherited, both process handles closed at once
//   open_url        -> ShellExecuteW(nullptr, L"open", url, ...)
//   home_folders    -> SHGetKnownFolderPath(FOLDERID_Profile, ...)
//   raise_open_file_limit -> nothing to do (sockets and files are not capped that way)
//   return_large_blocks_at_once -> nothing to do (the heap gives large blocks back itself)
namespace velnora::platform {

// Refuses a file name holding a NUL byte ("file name contained an unexpected NUL
// byte"): the system's calls would cut it short there and reach another file.
inline Status check_file_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return make_error("file name contained an unexpected NUL byte");
  return {};
}

// The running executable's own path, found anew on every call (never cached).
// Fails with the system's description, e.g. when /proc is not mounted.
Result<std::filesystem::path> executable_path();

// The file: address of an existing local folder (links followed), made absolute
// and with every byte but letters, digits, "-._~" and "/" percent-encoded, so no
// opener can take it for a web address, an option or anything but that folder.
// Fails for anything else: a file, a missing path, a name with a NUL byte.
Result<std::string> folder_address(const std::filesystem::path& folder);

// Shows `folder` in the desktop's file manager (the default handler for folders),
// handing it only folder_address(folder). The handler is started directly, without
// a shell, and not waited for. True when it was started; whether it then finds the
// folder is not reported.
bool open_folder(const std::filesystem::path& folder);

// The current user's home folders: $HOME when it is set to an absolute path, and
// the home folder of the user's account entry when that differs.
std::vector<std::filesystem::path> home_folders();

// Opens an http, https, mailto or tel address with the system's default handler,
// started like open_folder's. Other schemes are refused with an error; a handler
// that fails after it started is not reported.
Status open_url(std::string_view url);

// Raises the process's soft limit on open files to its hard limit, so that many
// downloads and unpackings at once do not run out of descriptors. Answers the limit
// now in force, or the system's description of why it could not be read or set.
Result<std::uint64_t> raise_open_file_limit();

// Makes every block of memory of 4 MiB or more go back to the system as soon as it is
// freed. By default the allocator learns from freed large blocks to keep blocks of up to
// 32 MiB in its per-thread heaps, where the part bodies and entry buffers of a large
// installation, freed on many threads, would stay resident long after their use.
void return_large_blocks_at_once();

}  // namespace velnora::platform
