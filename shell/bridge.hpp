#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace velnora::shell {

// The application's own origin: a scheme of ours, registered as secure, whose every request
// is answered from the embedded asset table.
inline constexpr std::string_view kAppScheme = "velnora";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "velnora://localhost";

// The window's page address for a configured application path: "index.html" opens the bare
// origin, any other path is joined onto it.
std::string app_page_url(std::string_view app_path);

// Whether an address belongs to the application's own origin (scheme and host, any path).
bool is_app_origin(std::string_view url);

// A fresh random key for this process's bridge script; calls without it are dropped.
std::string make_bridge_key();

// One call of the page as the bridge script sends it.
struct BridgeCall {
  std::string key;
  std::string command;
  json::Value payload;         // the arguments, normally an object
  std::uint32_t callback = 0;  // page callback that resolves the call
  std::uint32_t error = 0;     // page callback that rejects it
  // Why the arguments could not be read (nested too deep, say); empty when they were.
  std::string payload_error;
};

// Reads a message of the bridge script; nothing when it is not one.
std::optional<BridgeCall> parse_bridge_call(std::string_view message);

// The main-world script that defines the bridge object; `key` travels with every call.
std::string bridge_script(std::string_view key);

// The isolated-world relay that alone can reach the native message handler.
std::string relay_script(std::string_view handler_name);

// Name of the DOM event the bridge object hands calls to the relay with.
inline constexpr std::string_view kCallEvent = "velnora-bridge-call";

}  // namespace velnora::shell
