#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

// The few things core code needs from the operating system beyond files.
// Linux backend: platform_linux.cpp. A Windows backend maps them as:
//   executable_path -> GetModuleFileNameW(nullptr, ...)
//   open_folder     -> CreateProcessW of "explorer" with the folder as its one argument,
//                      standard handles inherited, both process handles closed at once
//   open_url        -> ShellExecuteW(nullptr, L"open", url, ...)
//   raise_open_file_limit -> nothing to do (sockets and files are not capped that way)
namespace velnora::platform {

// The running executable's own path, found anew on every call (never cached).
// Fails with the system's description, e.g. when /proc is not mounted.
Result<std::filesystem::path> executable_path();

// Shows `folder` in the desktop's file manager (the default handler for folders).
// The handler is started directly, without a shell, and not waited for; whether it
// starts or finds the folder is not reported: failures are ignored.
void open_folder(const std::filesystem::path& folder);

// Opens an http, https, mailto or tel address with the system's default handler,
// started like open_folder's. Other schemes are refused with an error; a handler
// that fails after it started is not reported.
Status open_url(std::string_view url);

// Raises the process's soft limit on open files to its hard limit, so that many
// downloads and unpackings at once do not run out of descriptors. Answers the limit
// now in force, or the system's description of why it could not be read or set.
Result<std::uint64_t> raise_open_file_limit();

}  // namespace velnora::platform
