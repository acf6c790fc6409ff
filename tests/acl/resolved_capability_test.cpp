/*
 * Checks the grant of the main window and the step that produces such grants from declared
 * permission names. The carried grant is compared with a written list of keys, with one expected
 * record, and with a fresh resolution of its four names over the built-in catalogue, so a change
 * to the catalogue or to the grant alone shows up as a difference. The remaining tests give
 * resolve_capability small declarations to show how records are counted, where denials go and
 * which declarations it rejects.
 */
#include "acl/resolved_capability.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnora::acl {
namespace {

// The main window's keys as the grant must hold them, in byte order.
const std::vector<std::string> expected_main_window_keys = {
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// The core defaults give 85 keys, and dialog open and shell open bring them to 87. Shell open is
// granted by two names and holds two records, hence 88 records. A key with an empty list would be
// granted by nothing, so that is ruled out as well.
TEST(MainWindowGrant, HoldsTheEightySevenKeysInByteOrderWithEightyEightRecords) {
  const auto grant = main_window_grant();
  std::vector<std::string> keys;
  std::size_t records = 0;
  for (const auto& [key, list] : grant.allowed_commands) {
    keys.push_back(key);
    records += list.size();
    EXPECT_FALSE(list.empty()) << key;
    EXPECT_EQ(list.size(), key == "plugin:shell|open" ? 2u : 1u) << key;
  }
  EXPECT_EQ(keys.size(), 87u);
  // Compares order as well as content, so the expected list has to stay in byte order when a key
  // is added.
  EXPECT_EQ(keys, expected_main_window_keys);
  EXPECT_EQ(records, 88u);
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
}

// Whole records are compared, so a remote context, a second window pattern or an added webview
// pattern fails for the key it sits on.
TEST(MainWindowGrant, EveryRecordIsLocalForTheWindowMainWithoutScope) {
  const GrantedCommand expected{ExecutionContext::local(), {"main"}, {}, std::nullopt};
  for (const auto& [key, list] : main_window_grant().allowed_commands)
    for (const auto& record : list) EXPECT_EQ(record, expected) << key;
}

// The carried grant is exactly what the declared names expand to over the carried catalogue.
TEST(MainWindowGrant, EqualsTheExpansionOfItsPermissionNames) {
  // "shell:default" and "shell:allow-open" lead to the same permission. Both have to stay in the
  // list: dropping one leaves the keys unchanged but takes away the second record of
  // "plugin:shell|open", and the comparison fails.
  const CapabilityDeclaration declaration{
      {"main"}, {}, {"core:default", "dialog:allow-open", "shell:default", "shell:allow-open"}};
  const auto resolved = resolve_capability(builtin_permission_catalogue(), declaration);
  ASSERT_TRUE(resolved.ok()) << resolved.message();
  EXPECT_EQ(*resolved, main_window_grant());
}

// "dialog:default" allows five commands, and "dialog:allow-open" repeats one of them. That gives
// five keys, not six, with two records under open and one under ask. The deny- name adds nothing
// to the allowed side and fills the denied map instead.
TEST(ResolveCapability, GivesOneRecordPerGrantedNameAndCommand) {
  const auto catalogue = builtin_permission_catalogue();
  const auto resolved = resolve_capability(
      catalogue, {{"main"}, {"view"}, {"dialog:default", "dialog:allow-open", "log:deny-log"}});
  ASSERT_TRUE(resolved.ok()) << resolved.message();
  EXPECT_EQ(resolved->allowed_commands.size(), 5u);
  EXPECT_EQ(resolved->allowed_commands.at("plugin:dialog|open").size(), 2u);
  EXPECT_EQ(resolved->allowed_commands.at("plugin:dialog|ask").size(), 1u);
  // Has to hold before the lookup below, since at() throws on a missing key.
  ASSERT_EQ(resolved->denied_commands.size(), 1u);
  const auto& denied = resolved->denied_commands.at("plugin:log|log");
  ASSERT_EQ(denied.size(), 1u);
  // The webview patterns of the declaration are carried into denied records too.
  EXPECT_EQ(denied[0].webview_patterns, std::vector<std::string>{"view"});
}

// Each declaration has one fault, and the call has to fail as a whole instead of leaving out the
// part it cannot express. The last two use a valid permission name, so only the window patterns
// can be the cause.
TEST(ResolveCapability, RefusesWhatItCannotResolveFaithfully) {
  const auto catalogue = builtin_permission_catalogue();
  // "opener:default" is a known name, but its set includes allow-default-urls, whose scope entries
  // make the whole declaration fail.
  const CapabilityDeclaration bad[] = {
      {{"main"}, {}, {"dialog:allow-opn"}},  // unknown permission
      {{"main"}, {}, {"opener:default"}},    // reaches a permission with scope entries
      {{}, {}, {"dialog:allow-open"}},       // names no window
      {{""}, {}, {"dialog:allow-open"}},     // empty label pattern
  };
  for (const auto& declaration : bad)
    EXPECT_FALSE(resolve_capability(catalogue, declaration).ok()) << declaration.permissions[0];
}

}  // namespace
}  // namespace velnora::acl
