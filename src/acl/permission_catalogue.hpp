#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora::acl {

// A named list of permissions. A member without a colon is a permission of the same
// manifest; a member with one is a full name "manifest-key:identifier".
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionSet&) const = default;
};

struct CommandLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  bool operator==(const CommandLists&) const = default;
};

struct ScopeEntries {
  std::optional<std::vector<json::Value>> allow;
  std::optional<std::vector<json::Value>> deny;

  bool operator==(const ScopeEntries&) const = default;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  CommandLists commands;
  ScopeEntries scope;
  // Target-platform codes, one byte each.
  std::optional<std::vector<std::uint8_t>> platforms;
  // Never 0 when set.
  std::optional<std::uint64_t> version;

  bool operator==(const Permission&) const = default;
};

// Maps keyed by text order by bytes: std::string compares its chars as unsigned.
template <class T>
using ByteOrderedMap = std::map<std::string, T, std::less<>>;

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  ByteOrderedMap<Permission> permissions;
  ByteOrderedMap<PermissionSet> permission_sets;
  std::optional<json::Value> global_scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

// A permission the expansion of a name reached, with the manifest that holds it.
struct ReachedPermission {
  std::string_view manifest_key;
  const Permission* permission;
};

// The identifier that names a manifest's default set; no permission carries it.
inline constexpr std::string_view default_set_identifier = "default";

// The two permissions that the naming rule gives every command of a group.
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);
Permission allow_permission(std::string_view command);
Permission deny_permission(std::string_view command);

// "core:app" -> "app", "dialog" -> "dialog".
std::string_view group_of_manifest(std::string_view manifest_key);
// "plugin:" + group + "|" + command.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Every permission a grant can name, by manifest key in byte order. Constant once built.
class PermissionCatalogue {
 public:
  using Manifests = ByteOrderedMap<PermissionManifest>;

  PermissionCatalogue() = default;
  explicit PermissionCatalogue(Manifests manifests) : manifests_(std::move(manifests)) {}

  const Manifests& manifests() const { return manifests_; }
  // The manifest under the key, or null.
  const PermissionManifest* find(std::string_view manifest_key) const;

  // The permissions a name stands for: a permission alone, or every permission its set
  // reaches through its members, each once, in the order first reached. Unknown names and
  // sets that contain themselves are errors.
  Result<std::vector<ReachedPermission>> reach(std::string_view permission_name) const;

  // The command keys a name allows, each once, in byte order.
  Result<std::vector<std::string>> expand(std::string_view permission_name) const;

 private:
  Manifests manifests_;
};

// The catalogue carried by the executable (generated at build time from config/).
PermissionCatalogue builtin_permission_catalogue();

}  // namespace velnora::acl
