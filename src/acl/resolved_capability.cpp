/*
 * Turns a declared grant into tables from command key to records. resolve_capability checks the
 * label patterns, builds one record from them, then has the catalogue expand each permission name
 * and adds the record under the keys that name allows or denies. The first error ends the work,
 * and no partly filled grant is returned.
 */
#include "acl/resolved_capability.hpp"

#include <set>

namespace velnora::acl {

Result<ResolvedCapability> resolve_capability(const PermissionCatalogue& catalogue,
                                              const CapabilityDeclaration& declaration) {
  if (declaration.window_patterns.empty() && declaration.webview_patterns.empty())
    return make_error("the grant names no window or web view");
  for (const auto* patterns : {&declaration.window_patterns, &declaration.webview_patterns})
    for (const auto& pattern : *patterns)
      if (pattern.empty()) return make_error("the grant has an empty label pattern");

  const GrantedCommand record{ExecutionContext::local(), declaration.window_patterns,
                              declaration.webview_patterns, std::nullopt};
  ResolvedCapability grant;
  for (const auto& name : declaration.permissions) {
    auto reached = catalogue.reach(name);
    if (!reached) return reached.error();
    // One record per granted name and command, however many of its members allow it.
    std::set<std::string, std::less<>> allowed;
    std::set<std::string, std::less<>> denied;
    for (const auto& [key, permission] : *reached) {
      // Tests whether a list is present, not whether it has entries: an empty scope list is
      // refused too.
      if (permission->scope.allow || permission->scope.deny)
        return make_error("permission " + std::string(key) + ":" + permission->identifier + " of " +
                          name + " carries scope entries, which grants cannot hold");
      for (const auto& command : permission->commands.allow)
        allowed.insert(command_key(key, command));
      for (const auto& command : permission->commands.deny)
        denied.insert(command_key(key, command));
    }
    // Two names that allow the same command leave two records under its key, and
    // CommandAuthority::check then answers 2 if both fit.
    for (const auto& key : allowed) grant.allowed_commands[key].push_back(record);
    for (const auto& key : denied) grant.denied_commands[key].push_back(record);
  }
  return grant;
}

}  // namespace velnora::acl
