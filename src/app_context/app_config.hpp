#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora::app {

enum class TitleBarStyle { visible, transparent, overlay };
enum class Theme { light, dark };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// One window as configured. Members keep the configuration's key order; the initial values
// are the shell's defaults, so a key the configuration leaves unset keeps them.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path inside the embedded assets
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<bool> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Window";
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<std::string> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
};

// A parsed absolute URL of the simple form scheme://host[:port]/path.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
};
Result<Url> parse_url(std::string_view text);

enum class IpcPattern { brownfield, isolation };

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  Url dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;
  IpcPattern pattern = IpcPattern::brownfield;
  std::map<std::string, json::Value> plugins;
};

// The configuration's values as the build wrote them, before the two texts that need
// parsing (the development address and the version) are parsed.
struct ConfigSource {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::optional<std::string> csp;
  IpcPattern pattern = IpcPattern::brownfield;
  std::string package_name;
  std::string authors;
  std::string description;
};

// Generated from config/app.json by the build.
ConfigSource generated_config_source();

}  // namespace velnora::app
