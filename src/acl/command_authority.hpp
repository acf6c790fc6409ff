#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/permission_catalogue.hpp"
#include "acl/resolved_capability.hpp"
#include "common/result.hpp"

namespace velnora::acl {

// Where the calling page comes from: the application's own origin, or a remote address.
struct PageOrigin {
  bool local = true;
  std::string_view url;  // remote pages only

  static PageOrigin local_page() { return {}; }
  static PageOrigin remote_page(std::string_view url) { return {false, url}; }
};

// Keys of built-in groups and plug-ins start with this, case included.
inline constexpr std::string_view plugin_key_prefix = "plugin:";

// Where a "plugin:" key goes: the group or plug-in before the first "|", the command after.
struct CommandRoute {
  std::string_view group;
  std::string_view command;
};
std::optional<CommandRoute> route_of_key(std::string_view key);

// The text a refused call is rejected with, holding the key as the page sent it.
std::string refusal_message(std::string_view key);

// Decides which page calls may run. Built once; read-only afterwards, so concurrent
// checks need no lock.
class CommandAuthority {
 public:
  // The manifest key that would hold the application's own commands.
  static constexpr std::string_view app_manifest_key = "__app-acl__";

  CommandAuthority(PermissionCatalogue catalogue, ResolvedCapability grant);

  // From the catalogue and the grant of the window "main" carried by the executable.
  static CommandAuthority build();

  // The key's grant records that fit the call: none when the key is denied or not granted,
  // or when no record covers the origin and the window or web-view label.
  std::vector<const GrantedCommand*> resolve_access(std::string_view key,
                                                    std::string_view window_label,
                                                    std::string_view webview_label,
                                                    const PageOrigin& origin) const;

  // Whether the catalogue holds a manifest of the application's own commands, which would
  // put them under the grant too.
  bool has_app_manifest() const;

  // The whole decision for one call, answering the number of fitting records (0 for an
  // own command let through unchecked) or the refusal. A "plugin:" key needs a fitting
  // record; any other key names an own command, allowed from local pages only. The web
  // view of a window carries the window's label.
  Result<std::size_t> check(std::string_view key, std::string_view window_label,
                            bool local_page) const;
  Result<std::size_t> check(std::string_view key, std::string_view window_label,
                            const PageOrigin& origin) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const ResolvedCapability& grant() const { return grant_; }

 private:
  PermissionCatalogue catalogue_;
  ResolvedCapability grant_;
};

}  // namespace velnora::acl
