#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace velnora::devtool {

// The whole file as bytes, or nothing after a message on standard error.
inline std::optional<std::string> read_input_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return std::move(bytes).str();
}

// The readers' verdict: "OK" and the record as compact JSON (exit 0), or "ERR " and the
// reader's exact message (exit 1).
inline int print_ok(const std::string& compact_json) {
  std::printf("OK\n%s\n", compact_json.c_str());
  return 0;
}

inline int print_err(const std::string& message) {
  std::printf("ERR %s\n", message.c_str());
  return 1;
}

}  // namespace velnora::devtool
