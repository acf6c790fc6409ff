#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "records/installed_product.hpp"

namespace velnora {

using ProductLibrary = std::unordered_map<std::string, InstalledProduct>;

// Writers of the library's two JSON forms, straight into text without building a
// document first: a library may hold a hundred thousand entries. They write the
// bytes the JSON writer would (its own string quoting, UTF-8 left as it is).

// `bytes` as UTF-8 text: each maximal invalid part becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The map alone, compact: {"key":{...},...}; "{}" when empty.
std::string library_compact(const ProductLibrary& library);

// config.json's indented form, handed to `sink` in pieces of a few dozen KiB so
// that a large library is never held twice in memory. Stops at the first failing
// piece and answers its error.
Status write_config_indented(const ProductLibrary& library,
                             const std::function<Status(std::string_view)>& sink);

}  // namespace velnora
