/*
 * Expands permission names into the permissions and command keys they stand for. reach starts a
 * Walker on one name; walk splits it and either takes a single permission or hands a set to
 * walk_set, which calls walk again for members with a full name. expand turns the outcome into
 * keys through command_key. What reach returns points into the catalogue, which must outlive it.
 */
#include "acl/permission_catalogue.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace velnora::acl {
namespace {

// Only identifiers are hyphenated: for "set_title" the identifier is "allow-set-title", while the
// allow list keeps "set_title".
std::string hyphenated(std::string_view command) {
  std::string name(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string joined(std::string_view manifest_key, std::string_view identifier) {
  std::string name(manifest_key);
  name += ':';
  name += identifier;
  return name;
}

// Walks a name down to its permissions, refusing a set met again on its own path.
class Walker {
 public:
  explicit Walker(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  Status walk(std::string_view name) {
    // A manifest key may hold colons itself: the identifier follows the last one.
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos)
      return make_error("permission name without a manifest key: " + std::string(name));
    const auto key = name.substr(0, colon);
    const auto identifier = name.substr(colon + 1);
    const auto manifest_entry = catalogue_.manifests().find(key);
    if (manifest_entry == catalogue_.manifests().end())
      return make_error("unknown permission manifest \"" + std::string(key) + "\" in " +
                        std::string(name));
    const auto& manifest = manifest_entry->second;

    // The default set is tried first, then single permissions, then sets, so a permission hides a
    // set of the same identifier.
    if (identifier == default_set_identifier) {
      if (!manifest.default_set)
        return make_error("manifest \"" + std::string(key) + "\" has no default set");
      // Passes on the manifest's own key, not the view into name: the results keep it, and the
      // caller's text may be gone by then.
      return walk_set(manifest_entry->first, name, *manifest.default_set);
    }
    if (auto it = manifest.permissions.find(identifier); it != manifest.permissions.end()) {
      take(manifest_entry->first, it->second);
      return {};
    }
    if (auto it = manifest.permission_sets.find(identifier); it != manifest.permission_sets.end())
      return walk_set(manifest_entry->first, name, it->second);
    return make_error("unknown permission " + std::string(name));
  }

  std::vector<ReachedPermission> result() && { return std::move(reached_); }

 private:
  Status walk_set(std::string_view key, std::string_view name, const PermissionSet& set) {
    const std::string full_name(name);
    // path_ holds the sets being expanded, not those already done. A set reached by two branches
    // is walked twice without error, while A holding B holding A is refused; without this test
    // that recursion would not end.
    if (std::find(path_.begin(), path_.end(), full_name) != path_.end())
      return make_error("permission set " + full_name + " contains itself");
    path_.push_back(full_name);
    const auto& manifest = *catalogue_.find(key);
    for (const auto& member : set.members) {
      if (member.find(':') != std::string::npos) {
        if (auto status = walk(member); !status) return status;
        continue;
      }
      // A bare member is looked up among single permissions only; a set inside a set needs its
      // full name even in the same manifest.
      const auto it = manifest.permissions.find(member);
      if (it == manifest.permissions.end())
        return make_error("unknown permission " + joined(key, member) + " in set " + full_name);
      take(key, it->second);
    }
    // Without this, a second branch to the same set would look like a cycle. Error returns skip
    // it, as reach drops the walker on failure.
    path_.pop_back();
    return {};
  }

  void take(std::string_view key, const Permission& permission) {
    // The manifest key is part of the pair because two manifests may use the same identifier.
    if (seen_.insert({key, permission.identifier}).second)
      reached_.push_back(ReachedPermission{key, &permission});
  }

  const PermissionCatalogue& catalogue_;
  std::vector<std::string> path_;
  std::set<std::pair<std::string_view, std::string_view>> seen_;
  std::vector<ReachedPermission> reached_;
};

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

Permission allow_permission(std::string_view command) {
  Permission permission;
  permission.identifier = allow_identifier(command);
  permission.commands.allow.emplace_back(command);
  return permission;
}

Permission deny_permission(std::string_view command) {
  Permission permission;
  permission.identifier = deny_identifier(command);
  permission.commands.deny.emplace_back(command);
  return permission;
}

// Manifests "core:app" and "app" would both give the group "app" and so share command keys.
std::string_view group_of_manifest(std::string_view manifest_key) {
  constexpr std::string_view core_prefix = "core:";
  if (manifest_key.starts_with(core_prefix)) manifest_key.remove_prefix(core_prefix.size());
  return manifest_key;
}

std::string command_key(std::string_view manifest_key, std::string_view command) {
  std::string key = "plugin:";
  key += group_of_manifest(manifest_key);
  key += '|';
  key += command;
  return key;
}

const PermissionManifest* PermissionCatalogue::find(std::string_view manifest_key) const {
  const auto it = manifests_.find(manifest_key);
  return it == manifests_.end() ? nullptr : &it->second;
}

Result<std::vector<ReachedPermission>> PermissionCatalogue::reach(
    std::string_view permission_name) const {
  Walker walker(*this);
  if (auto status = walker.walk(permission_name); !status) return status.error();
  return std::move(walker).result();
}

Result<std::vector<std::string>> PermissionCatalogue::expand(
    std::string_view permission_name) const {
  auto reached = reach(permission_name);
  if (!reached) return reached.error();
  // The set sorts the keys and merges equal ones. Deny lists are not read, so a name that reaches
  // only deny permissions gives an empty list, not an error.
  std::set<std::string, std::less<>> keys;
  for (const auto& [key, permission] : *reached)
    for (const auto& command : permission->commands.allow) keys.insert(command_key(key, command));
  return std::vector<std::string>(keys.begin(), keys.end());
}

}  // namespace velnora::acl
