/*
 * Pins down the built-in permission catalogue and the way a permission name is expanded into
 * command keys. The first group of tests reads the stored manifests directly: their sizes, naming
 * rule, byte order, default sets and scope entries. The second group goes through expand and
 * reach, which follow a name such as "core:default" through nested sets down to keys such as
 * "plugin:app|version". Those tests share one catalogue that is built on first use and never
 * changed, so their order does not matter; the test for a looping set builds a small catalogue of
 * its own.
 */
#include "acl/permission_catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velnora::acl {
namespace {

// The static local is built once and lives until the program ends, so the references and iterators
// that the tests take from it stay valid.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue built = builtin_permission_catalogue();
  return built;
}

// Keeps the iteration order of the container, which lets the caller check the order as well as the
// names.
std::vector<std::string> keys_of(const PermissionCatalogue::Manifests& manifests) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  return keys;
}

// Expected sizes of one manifest. Commands counts the allow- permissions that name a command, so
// permissions is normally twice that number: core:app has 11 commands and 22 permissions. Opener
// has 3 commands but 7 permissions, because one of its permissions names no command.
struct ManifestShape {
  const char* key;
  std::size_t permissions;
  std::size_t commands;
  std::size_t default_members;
};

// The manifest "core" has no permission of its own; its default set merely points to the nine
// default sets below it.
TEST(PermissionCatalogue, HoldsFourteenManifestsInByteOrderWithTheirSizes) {
  const ManifestShape shapes[] = {
      {"core", 0, 0, 9},           {"core:app", 22, 11, 4},
      {"core:event", 8, 4, 4},     {"core:image", 10, 5, 5},
      {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1}, {"core:tray", 22, 11, 11},
      {"core:webview", 34, 17, 4}, {"core:window", 148, 74, 26},
      {"dialog", 10, 5, 5},        {"log", 2, 1, 1},
      {"opener", 7, 3, 3},         {"shell", 10, 5, 1},
  };
  const auto& manifests = catalogue().manifests();
  ASSERT_EQ(manifests.size(), 14u);
  std::vector<std::string> expected_keys;
  for (const auto& shape : shapes) expected_keys.push_back(shape.key);
  EXPECT_EQ(keys_of(manifests), expected_keys);

  std::size_t total = 0;
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.key);
    const auto& manifest = manifests.at(shape.key);
    total += manifest.permissions.size();
    EXPECT_EQ(manifest.permissions.size(), shape.permissions);
    // The prefix alone would count four entries for opener. Asking for a command as well leaves
    // out allow-default-urls and gives the expected 3.
    const auto allow_count = std::count_if(
        manifest.permissions.begin(), manifest.permissions.end(), [](const auto& entry) {
          return entry.first.starts_with("allow-") && !entry.second.commands.allow.empty();
        });
    EXPECT_EQ(static_cast<std::size_t>(allow_count), shape.commands);
    // Has to hold before the set is dereferenced on the next line.
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->members.size(), shape.default_members);
  }
  EXPECT_EQ(total, 335u);
}

// A default set has a description that is present but empty, while a permission has none at all.
// The two must not be merged, because an absent optional and an empty string compare as different.
TEST(PermissionCatalogue, AbsentAndEmptyFieldsAreKeptApart) {
  for (const auto& [key, manifest] : catalogue().manifests()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    // The name "default" belongs to the set, so a permission of that name would make
    // "dialog:default" ambiguous.
    EXPECT_FALSE(manifest.permissions.contains("default"));
    for (const auto& [identifier, permission] : manifest.permissions) {
      SCOPED_TRACE(identifier);
      // The map key and the identifier inside the permission repeat each other and have to agree.
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_FALSE(permission.description.has_value());
      EXPECT_FALSE(permission.platforms.has_value());
      EXPECT_FALSE(permission.version.has_value());
    }
  }
  EXPECT_TRUE(catalogue().manifests().at("core").permissions.empty());
}

// Each command has one allow- and one deny- permission carrying nothing else; allow-
// identifiers sort before deny- ones. Opener's allow-default-urls is the one exception.
TEST(PermissionCatalogue, CommandPermissionsFollowTheNamingRule) {
  std::size_t exceptions = 0;
  for (const auto& [key, manifest] : catalogue().manifests()) {
    SCOPED_TRACE(key);
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
    // Turns true at the first deny- entry. An allow- entry met after that would break the order in
    // which the map is walked.
    bool deny_seen = false;
    for (const auto& [identifier, permission] : manifest.permissions) {
      SCOPED_TRACE(identifier);
      // This permission names no command, so the checks below would fail on it. Counting it proves
      // that it was met exactly once.
      if (key == "opener" && identifier == "allow-default-urls") {
        ++exceptions;
        continue;
      }
      if (identifier.starts_with("allow-")) {
        EXPECT_FALSE(deny_seen);
        // Guards the index into the list on the lines that follow.
        ASSERT_EQ(permission.commands.allow.size(), 1u);
        // Comparing with a freshly made permission covers the identifier and the remaining fields
        // together, so a stray scope or platform entry would fail here.
        EXPECT_EQ(permission, allow_permission(permission.commands.allow[0]));
        allowed.push_back(permission.commands.allow[0]);
      } else {
        deny_seen = true;
        ASSERT_TRUE(identifier.starts_with("deny-"));
        ASSERT_EQ(permission.commands.deny.size(), 1u);
        EXPECT_EQ(permission, deny_permission(permission.commands.deny[0]));
        denied.push_back(permission.commands.deny[0]);
      }
    }
    // Equal lists mean that each command has both halves. The order agrees too, since the
    // identifiers differ only in their prefix and therefore sort alike within each half.
    EXPECT_EQ(allowed, denied);
    // No default set names a deny- permission.
    for (const auto& member : manifest.default_set->members)
      EXPECT_FALSE(member.starts_with("deny-")) << member;
  }
  EXPECT_EQ(exceptions, 1u);
}

// The identifier is made from the command by turning underscores into hyphens: "remove_at" becomes
// "allow-remove-at". The command itself keeps its underscores, because it ends up in the key that
// calls are checked against.
TEST(PermissionCatalogue, NamingRuleKeepsUnderscoresInCommandsAndHyphensInIdentifiers) {
  const auto& app = catalogue().manifests().at("core:app").permissions;
  EXPECT_EQ(app.at("allow-fetch-data-store-identifiers").commands.allow,
            std::vector<std::string>{"fetch_data_store_identifiers"});
  EXPECT_EQ(app.at("deny-shell-version").commands.deny, std::vector<std::string>{"shell_version"});
  const auto& menu = catalogue().manifests().at("core:menu").permissions;
  EXPECT_EQ(menu.at("allow-remove-at").commands.allow, std::vector<std::string>{"remove_at"});
  EXPECT_EQ(menu.at("deny-set-as-app-menu").commands.deny,
            std::vector<std::string>{"set_as_app_menu"});
}

// The neighbours are chosen where the order is easy to get wrong. After the common
// "allow-set-as-window", one name goes on with a hyphen and the other with an "s"; the hyphen is
// the smaller byte, so the shorter name comes first. In the same way "set-dock" precedes "shell"
// because "e" is smaller than "h".
TEST(PermissionCatalogue, IdentifiersSortByBytes) {
  const auto& menu = catalogue().manifests().at("core:menu").permissions;
  const auto window_menu = menu.find("allow-set-as-window-menu");
  // Stepping on from the end iterator would be undefined, so a missing entry has to stop the test
  // here.
  ASSERT_NE(window_menu, menu.end());
  EXPECT_EQ(std::next(window_menu)->first, "allow-set-as-windows-menu-for-nsapp");

  const auto& app = catalogue().manifests().at("core:app").permissions;
  const auto shell_version = app.find("allow-shell-version");
  ASSERT_NE(shell_version, app.end());
  EXPECT_EQ(std::prev(shell_version)->first, "allow-set-dock-visibility");
  EXPECT_EQ(std::next(shell_version)->first, "allow-version");

  const auto& opener = catalogue().manifests().at("opener").permissions;
  EXPECT_EQ(opener.begin()->first, "allow-default-urls");
}

// Members are held in a list that is not sorted, and this order is lost on expansion: the dialog
// set stores save before open, while expanding "dialog:default" gives open before save.
TEST(PermissionCatalogue, DefaultSetsKeepTheirStoredOrder) {
  const auto& manifests = catalogue().manifests();
  EXPECT_EQ(manifests.at("core").default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(manifests.at("core:app").default_set->members,
            (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version",
                                      "allow-identifier"}));
  EXPECT_EQ(manifests.at("dialog").default_set->members,
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save",
                                      "allow-open"}));
  EXPECT_EQ(manifests.at("opener").default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

// This permission limits addresses instead of allowing a command, so it adds no key when expanded,
// and a capability that reaches it cannot be resolved.
TEST(PermissionCatalogue, OpenerDefaultUrlsCarriesFourScopeEntriesAndNoCommand) {
  const auto& permission =
      catalogue().manifests().at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(permission.commands.allow.empty());
  EXPECT_TRUE(permission.commands.deny.empty());
  // The list is optional and is dereferenced below, so its presence is checked first.
  ASSERT_TRUE(permission.scope.allow.has_value());
  const std::vector<json::Value> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*permission.scope.allow, expected);
  EXPECT_FALSE(permission.scope.deny.has_value());
  EXPECT_FALSE(permission.platforms.has_value());

  // No other permission carries scope entries.
  for (const auto& [key, manifest] : catalogue().manifests())
    for (const auto& [identifier, other] : manifest.permissions)
      if (&other != &permission) {
        // The exception is recognised by its address, which works because both references point
        // into the same shared catalogue.
        EXPECT_EQ(other.scope, ScopeEntries{}) << key << ":" << identifier;
      }
}

// Lookup needs the whole key in the same case: neither "Core" nor "core:" finds "core". The last
// line looks up a key that exists, so a lookup that found nothing at all would not pass.
TEST(PermissionCatalogue, LookupOfAnAbsentKeyYieldsNothing) {
  EXPECT_EQ(catalogue().find("__app-acl__"), nullptr);
  EXPECT_EQ(catalogue().find("Core"), nullptr);
  EXPECT_EQ(catalogue().find("core:"), nullptr);
  ASSERT_NE(catalogue().find("core:app"), nullptr);
}

// Expansion goes through two levels here, from "core:default" to the nine sets and from those to
// their permissions. The counts add up to 4 + 4 + 5 + 22 + 8 + 1 + 11 + 4 + 26 = 85.
TEST(PermissionExpansion, CoreDefaultGivesTheNineDefaultSets) {
  const auto keys = catalogue().expand("core:default");
  ASSERT_TRUE(keys.ok()) << keys.message();
  EXPECT_EQ(keys->size(), 85u);
  EXPECT_TRUE(std::is_sorted(keys->begin(), keys->end()));
  const std::pair<const char*, std::size_t> per_group[] = {
      {"app", 4},       {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},
      {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26}};
  for (const auto& [group, count] : per_group) {
    // The closing bar makes the prefix cover the whole plugin name, so one group cannot count the
    // keys of another whose name merely starts the same.
    const auto prefix = std::string("plugin:") + group + "|";
    EXPECT_EQ(
        static_cast<std::size_t>(std::count_if(
            keys->begin(), keys->end(), [&](const auto& key) { return key.starts_with(prefix); })),
        count)
        << group;
  }
  // No deny- entry reached: every permission reached allows exactly one command.
  const auto reached = catalogue().reach("core:default");
  ASSERT_TRUE(reached.ok());
  EXPECT_EQ(reached->size(), 85u);
  for (const auto& [key, permission] : *reached)
    EXPECT_TRUE(permission->identifier.starts_with("allow-"))
        << key << ":" << permission->identifier;
}

// The "core:" part is dropped from the key, so "core:app:allow-shell-version" gives
// "plugin:app|shell_version". A name that exists but allows no command, such as "shell:deny-open",
// succeeds with an empty list and is not an error.
TEST(PermissionExpansion, WorkedNames) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"dialog:allow-open", {"plugin:dialog|open"}},
      {"dialog:default",
       {"plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
        "plugin:dialog|save"}},
      {"shell:default", {"plugin:shell|open"}},
      {"shell:allow-open", {"plugin:shell|open"}},
      {"shell:deny-open", {}},
      {"opener:allow-default-urls", {}},
      {"opener:default", {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}},
      {"core:app:allow-shell-version", {"plugin:app|shell_version"}},
      {"core:resources:default", {"plugin:resources|close"}},
      // Two colons split at the last: the default set of "core:path".
      {"core:path:default",
       {"plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
        "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize",
        "plugin:path|resolve", "plugin:path|resolve_directory"}},
  };
  for (const auto& [name, expected] : cases) {
    const auto keys = catalogue().expand(name);
    ASSERT_TRUE(keys.ok()) << name << ": " << keys.message();
    EXPECT_EQ(*keys, expected) << name;
  }
}

// Each name misses by a little: no "core:" in front, no colon, another case, an underscore for a
// hyphen, a trailing space, or an empty part beside the colon. In "core:app:allow-version:" the
// split at the last colon leaves an empty permission name.
TEST(PermissionExpansion, UnknownNamesAreErrors) {
  for (const char* name :
       {"path:default", "core", "core:path:Default", "dialog:allow_open", "dialog:allow-open ",
        "nothing:default", ":default", "core:", "core:app:allow-version:"}) {
    const auto keys = catalogue().expand(name);
    EXPECT_FALSE(keys.ok()) << name;
  }
}

// A set that reaches itself through its members cannot be expanded.
TEST(PermissionExpansion, SetContainingItselfIsAnError) {
  PermissionCatalogue::Manifests manifests;
  // Expansion runs from a:default to b:default and back to a:default, so without a check for sets
  // already being expanded it would never end.
  manifests["a"].default_set = PermissionSet{"default", "", {"b:default"}};
  manifests["b"].default_set = PermissionSet{"default", "", {"a:default"}};
  const PermissionCatalogue looping(std::move(manifests));
  const auto keys = looping.expand("a:default");
  ASSERT_FALSE(keys.ok());
  // The text tells this error from the one for an unknown name, which would also make the result
  // fail.
  EXPECT_NE(keys.message().find("contains itself"), std::string::npos) << keys.message();
}

}  // namespace
}  // namespace velnora::acl
