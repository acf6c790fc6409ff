#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acl/permission_catalogue.hpp"
#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora::acl {

// Which pages a grant record covers: the application's own pages, or remote pages whose
// address matches a pattern.
struct ExecutionContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string url_pattern;  // remote only

  static ExecutionContext local() { return {}; }
  bool operator==(const ExecutionContext&) const = default;
};

// One record of a grant for one command key.
struct GrantedCommand {
  ExecutionContext context;
  std::vector<std::string> window_patterns;   // globs over the calling window's label
  std::vector<std::string> webview_patterns;  // globs over the calling web view's label
  std::optional<std::uint64_t> scope_reference;

  bool operator==(const GrantedCommand&) const = default;
};

struct ResolvedScope {
  std::vector<json::Value> allow;
  std::vector<json::Value> deny;

  bool operator==(const ResolvedScope&) const = default;
};

// A window's grant with its permission names already expanded into command keys.
struct ResolvedCapability {
  ByteOrderedMap<std::vector<GrantedCommand>> allowed_commands;  // lists never empty
  ByteOrderedMap<std::vector<GrantedCommand>> denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  ByteOrderedMap<ResolvedScope> global_scopes;

  bool operator==(const ResolvedCapability&) const = default;
};

// A grant as written: the labels it covers and the permission names it grants to the
// application's own pages.
struct CapabilityDeclaration {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::vector<std::string> permissions;
};

// Expands the declaration over the catalogue: each granted name gives every command it
// allows (or denies) one record. Permissions with scope entries are refused: nothing here
// resolves scopes, and dropping them silently would widen the grant.
Result<ResolvedCapability> resolve_capability(const PermissionCatalogue& catalogue,
                                              const CapabilityDeclaration& declaration);

// The grant of the window "main" carried by the executable (resolved at build time).
ResolvedCapability main_window_grant();

}  // namespace velnora::acl
