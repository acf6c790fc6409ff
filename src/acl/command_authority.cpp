/*
 * Decides whether a page may run a command, from its key, the labels of the calling window and web
 * view, and the page's origin. check sends a "plugin:" key to resolve_access, which tries the
 * denied keys, then the allowed ones, then the origin and labels of each record. Other keys go
 * there only if the catalogue holds the app manifest. The methods only read the two members filled
 * at construction.
 */
#include "acl/command_authority.hpp"

#include <fnmatch.h>

#include <utility>

namespace velnora::acl {
namespace {

// Whole-text glob match, case-sensitive. A text with a NUL byte matches nothing: the
// matcher would see only its first part.
bool glob_matches(const std::string& pattern, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  return fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns)
    if (glob_matches(pattern, text)) return true;
  return false;
}

bool context_fits(const ExecutionContext& context, const PageOrigin& origin) {
  if (context.kind == ExecutionContext::Kind::local) return origin.local;
  return !origin.local && glob_matches(context.url_pattern, origin.url);
}

}  // namespace

// "plugin:app|a|b" gives group "app" and command "a|b", since only the first bar splits. Both
// views point into the caller's text and must not outlive it.
std::optional<CommandRoute> route_of_key(std::string_view key) {
  if (!key.starts_with(plugin_key_prefix)) return std::nullopt;
  key.remove_prefix(plugin_key_prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return CommandRoute{key.substr(0, bar), key.substr(bar + 1)};
}

std::string refusal_message(std::string_view key) {
  std::string message = "Command ";
  message += key;
  message += " not allowed by ACL";
  return message;
}

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, ResolvedCapability grant)
    : catalogue_(std::move(catalogue)), grant_(std::move(grant)) {}

CommandAuthority CommandAuthority::build() {
  return CommandAuthority(builtin_permission_catalogue(), main_window_grant());
}

std::vector<const GrantedCommand*> CommandAuthority::resolve_access(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const PageOrigin& origin) const {
  std::vector<const GrantedCommand*> fitting;
  // A denial goes by the key alone: the labels and context in its records play no part.
  if (grant_.denied_commands.contains(key)) return fitting;
  const auto allowed = grant_.allowed_commands.find(key);
  if (allowed == grant_.allowed_commands.end()) return fitting;
  for (const auto& record : allowed->second) {
    if (!context_fits(record.context, origin)) continue;
    // One matching label list is enough, and an empty list matches nothing. The pointers lead into
    // grant_, so they are valid only while this authority lives.
    if (any_matches(record.webview_patterns, webview_label) ||
        any_matches(record.window_patterns, window_label))
      fitting.push_back(&record);
  }
  return fitting;
}

bool CommandAuthority::has_app_manifest() const {
  return catalogue_.find(app_manifest_key) != nullptr;
}

Result<std::size_t> CommandAuthority::check(std::string_view key, std::string_view window_label,
                                            bool local_page) const {
  return check(key, window_label,
               local_page ? PageOrigin::local_page() : PageOrigin::remote_page({}));
}

Result<std::size_t> CommandAuthority::check(std::string_view key, std::string_view window_label,
                                            const PageOrigin& origin) const {
  if (!key.starts_with(plugin_key_prefix) && !has_app_manifest()) {
    if (origin.local) return std::size_t{0};
    return make_error(refusal_message(key));
  }
  const auto fitting = resolve_access(key, window_label, window_label, origin);
  if (fitting.empty()) return make_error(refusal_message(key));
  return fitting.size();
}

}  // namespace velnora::acl
