#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnora::zip {

// The name bytes of an entry as text: UTF-8 (checked) when the entry is flagged as UTF-8, otherwise
// decoded from code page 437. Nothing when flagged UTF-8 bytes are not valid UTF-8.
std::optional<std::string> decode_entry_name(std::span<const unsigned char> bytes, bool utf8);

// The path components of a name that stays inside the folder it is unpacked into, split at "/" and
// "\" with empty and "." components dropped; nothing when the name would leave it: an absolute
// name, one starting with a drive letter and a colon, one with a ".." component or with a NUL byte.
std::optional<std::vector<std::string_view>> safe_components(std::string_view name);

}  // namespace velnora::zip
