#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/app_config.hpp"
#include "app_context/asset_table.hpp"
#include "app_context/package_info.hpp"
#include "common/result.hpp"

namespace velnora::app {

// An RGBA image, 4 bytes a pixel, rows top to bottom, referencing read-only data.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The permission check of every call (see acl::CommandAuthority::check): the number of grant
// records that fit a "plugin:" key (0 for an own command from a local page), or the refusal
// "Command {key} not allowed by ACL".
using CommandCheck = std::function<Result<std::size_t>(
    std::string_view key, std::string_view window_label, bool local_page)>;

// Everything the shell needs to open and run the window; built once, read-only afterwards.
struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  assets::AssetProvider assets;
  WindowIcon default_window_icon;
  IpcPattern pattern = IpcPattern::brownfield;
  CommandCheck command_authority;
  std::vector<std::string> plugin_scripts;  // scripts of plug-ins for the page's global scope
};

// Builds the context from the values the build generated. Fails only if one of the built-in
// texts does not parse.
Result<AppContext> build_app_context();

// The table generated from the page folder, and the 32 x 32 icon generated from config/.
namespace generated {
const assets::AssetTable& embedded_asset_table();
extern const unsigned char default_window_icon_rgba[4096];
}  // namespace generated

}  // namespace velnora::app
