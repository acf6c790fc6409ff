#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

// The library file's failures name the system's reason the same way everywhere.
namespace velnora {

// "No such file or directory (os error 2)".
inline std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// "MESSAGE: REASON (os error N)".
inline Error stop(std::string_view message, int code) {
  return make_error(std::string(message) + ": " + os_error(code));
}

}  // namespace velnora
