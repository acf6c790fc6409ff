/*
 * Tests how CommandAuthority decides calls and how route_of_key() splits keys, with the built-in
 * grant and with grants made by hand. Calls in tables go through expect_decision(), where a
 * refusal must carry its exact message and a pass the exact number of fitting records. Tests of
 * the built-in grant share one constant authority, while those that need other rules build their
 * own.
 */
#include "acl/command_authority.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velnora::acl {
namespace {

const CommandAuthority& authority() {
  // Built on first use and then kept for the whole run; it is handed out as const, so the tests
  // can share it in any order.
  static const CommandAuthority built = CommandAuthority::build();
  return built;
}

struct Call {
  const char* key;
  const char* window;
  bool local;
  // 0 is a pass without a record, as for the program's own commands, and thus differs from a
  // refusal.
  int records;  // -1: refused
};

void expect_decision(const CommandAuthority& checker, const Call& call) {
  // The table runs many calls through the same lines, so a failure has to name the call it belongs
  // to.
  SCOPED_TRACE(std::string(call.key) + " from window \"" + call.window + "\" " +
               (call.local ? "local" : "remote"));
  const auto decision = checker.check(call.key, call.window, call.local);
  if (call.records < 0) {
    // A failed ASSERT leaves this helper alone, not the test that called it, so the remaining
    // calls of a table are still decided. It also keeps the message from being read off a passing
    // decision.
    ASSERT_FALSE(decision.ok());
    EXPECT_EQ(decision.message(), std::string("Command ") + call.key + " not allowed by ACL");
  } else {
    ASSERT_TRUE(decision.ok()) << decision.message();
    EXPECT_EQ(*decision, static_cast<std::size_t>(call.records));
  }
}

TEST(CommandAuthority, EveryGrantedKeyPassesFromTheMainWindowsOwnPage) {
  // Goes through the grant itself instead of a list of keys, so added keys are covered too. The
  // count must equal the number of records of the key, which means that none of them fails to fit
  // the main window.
  for (const auto& [key, records] : authority().grant().allowed_commands) {
    const auto decision = authority().check(key, "main", true);
    ASSERT_TRUE(decision.ok()) << key;
    EXPECT_EQ(*decision, records.size()) << key;
  }
}

TEST(CommandAuthority, DecidesEachCall) {
  // Two pairs of rows show which input decides. "get_library" passes with 0 records from a local
  // page and is refused from a remote one. "Plugin:shell|open" does the same, while
  // "plugin:Shell|open" is refused even locally, because its prefix makes it a plug-in key.
  const Call calls[] = {
      // What the page calls.
      {"plugin:event|listen", "main", true, 1},
      {"plugin:event|unlisten", "main", true, 1},
      {"plugin:dialog|open", "main", true, 1},
      {"plugin:shell|open", "main", true, 2},
      {"plugin:app|shell_version", "main", true, 1},
      // Granted keys from a remote page or another window.
      {"plugin:event|listen", "main", false, -1},
      {"plugin:shell|open", "main", false, -1},
      {"plugin:dialog|open", "Main", true, -1},
      {"plugin:dialog|open", "MAIN", true, -1},
      {"plugin:dialog|open", "main2", true, -1},
      {"plugin:dialog|open", "mai", true, -1},
      {"plugin:dialog|open", "", true, -1},
      // Commands of registered plug-ins and groups outside the grant.
      {"plugin:dialog|ask", "main", true, -1},
      {"plugin:dialog|save", "main", true, -1},
      {"plugin:dialog|message", "main", true, -1},
      {"plugin:dialog|confirm", "main", true, -1},
      {"plugin:shell|execute", "main", true, -1},
      {"plugin:shell|spawn", "main", true, -1},
      {"plugin:shell|kill", "main", true, -1},
      {"plugin:shell|stdin_write", "main", true, -1},
      {"plugin:window|close", "main", true, -1},
      {"plugin:window|set_title", "main", true, -1},
      {"plugin:webview|print", "main", true, -1},
      // Plug-ins the catalogue knows but nothing grants.
      {"plugin:log|log", "main", true, -1},
      {"plugin:opener|open_url", "main", true, -1},
      {"plugin:opener|open_path", "main", true, -1},
      {"plugin:opener|reveal_item_in_dir", "main", true, -1},
      // Keys one character or one letter case away from granted ones.
      {"plugin:shell|Open", "main", true, -1},
      {"plugin:Shell|open", "main", true, -1},
      {"Plugin:shell|open", "main", false, -1},
      {"plugin:shell|ope", "main", true, -1},
      {"plugin:shell|openn", "main", true, -1},
      {"plugin:shell|open ", "main", true, -1},
      {"plugin:shell||open", "main", true, -1},
      {"plugin:shell:open", "main", true, -1},
      {"plugin:core:event|listen", "main", true, -1},
      {"plugin:event|emit-to", "main", true, -1},
      {"plugin:", "main", true, -1},
      {"plugin:|", "main", true, -1},
      // The program's own commands pass unchecked from local pages only; a key whose prefix
      // differs in case is one of them, not a plug-in key.
      {"get_library", "main", true, 0},
      {"download_product", "other", true, 0},
      {"Plugin:shell|open", "main", true, 0},
      {"get_library", "main", false, -1},
      {"delete_installation", "main", false, -1},
  };
  for (const auto& call : calls) expect_decision(authority(), call);
}

TEST(CommandAuthority, AKeyWithANulByteIsNotTheKeyBeforeIt) {
  // The length is given because a string built from the literal alone would end at the NUL: 17
  // characters of a granted key, the NUL and the "x" make 19. Code that compared C strings would
  // take it for the granted key.
  const std::string key("plugin:shell|open\0x", 19);
  const auto decision = authority().check(key, "main", true);
  ASSERT_FALSE(decision.ok());
  // The message must hold the key in full, with the NUL and what follows it.
  EXPECT_EQ(decision.message(), "Command " + key + " not allowed by ACL");
  // The same holds for the window: "main", a NUL and "x" are 6 characters and not the main window.
  EXPECT_FALSE(authority().check("plugin:shell|open", std::string("main\0x", 6), true).ok());
}

TEST(CommandAuthority, HasNoManifestOfTheApplicationsOwnCommands) {
  // The rows above that expect 0 records depend on this: without such a manifest, own commands
  // from local pages pass unchecked.
  EXPECT_FALSE(authority().has_app_manifest());
}

TEST(CommandAuthority, ShellOpenKeepsBothRecords) {
  const auto records =
      authority().resolve_access("plugin:shell|open", "main", "main", PageOrigin::local_page());
  ASSERT_EQ(records.size(), 2u);
  // The two records must differ, so that the count of 2 does not come from one record listed
  // twice.
  EXPECT_NE(records[0], records[1]);
}

// Denied keys lose against allowed ones; window and web-view patterns are globs; remote
// records fit remote pages whose address matches.
TEST(CommandAuthority, LooksUpDeniedFirstThenFittingRecords) {
  ResolvedCapability grant;
  // One record has a window pattern and no web-view pattern, the next one the reverse, so the
  // counts below show which of the two lists matched.
  const GrantedCommand local_windows{ExecutionContext::local(), {"tool-*"}, {}, std::nullopt};
  const GrantedCommand local_view{ExecutionContext::local(), {}, {"preview"}, std::nullopt};
  const GrantedCommand remote_site{
      ExecutionContext{ExecutionContext::Kind::remote, "https://example.test/*"},
      {"main"},
      {},
      std::nullopt};
  grant.allowed_commands["plugin:dialog|open"] = {local_windows, local_view};
  grant.allowed_commands["plugin:dialog|save"] = {local_windows};
  // The same record stands on both sides, so nothing but the precedence of denied keys can empty
  // the result for this key.
  grant.denied_commands["plugin:dialog|save"] = {local_windows};
  grant.allowed_commands["plugin:event|listen"] = {remote_site};
  const CommandAuthority checker(builtin_permission_catalogue(), std::move(grant));

  const auto local = PageOrigin::local_page();
  // Window "tool-a" fits the first record and web view "preview" the second, so one match is
  // enough for a record: either alone gives 1 and both together give 2.
  EXPECT_EQ(checker.resolve_access("plugin:dialog|open", "tool-a", "x", local).size(), 1u);
  EXPECT_EQ(checker.resolve_access("plugin:dialog|open", "tool-a", "preview", local).size(), 2u);
  EXPECT_EQ(checker.resolve_access("plugin:dialog|open", "main", "preview", local).size(), 1u);
  // Patterns tell upper from lower case: "Tool-a" does not fit "tool-*".
  EXPECT_TRUE(checker.resolve_access("plugin:dialog|open", "Tool-a", "x", local).empty());
  EXPECT_TRUE(checker.resolve_access("plugin:dialog|save", "tool-a", "x", local).empty());
  // The window fits here, but a remote record does not serve a local page.
  EXPECT_TRUE(checker.resolve_access("plugin:event|listen", "main", "main", local).empty());
  EXPECT_EQ(checker
                .resolve_access("plugin:event|listen", "main", "main",
                                PageOrigin::remote_page("https://example.test/page"))
                .size(),
            1u);
  // Another host does not fit the address pattern, though the window and the path are the same as
  // before.
  EXPECT_TRUE(checker
                  .resolve_access("plugin:event|listen", "main", "main",
                                  PageOrigin::remote_page("https://other.test/page"))
                  .empty());
}

// Were the application's own commands under the grant, an ungranted one would be refused.
TEST(CommandAuthority, AppManifestPutsOwnCommandsUnderTheGrant) {
  // A copy, so the entry added next does not reach the built-in catalogue that other tests use.
  auto manifests = builtin_permission_catalogue().manifests();
  // The manifest is empty: its presence under this name is what has_app_manifest() goes by, as the
  // assertion below shows.
  manifests.emplace("__app-acl__", PermissionManifest{});
  ResolvedCapability grant;
  grant.allowed_commands["get_library"] = {
      GrantedCommand{ExecutionContext::local(), {"main"}, {}, std::nullopt}};
  const CommandAuthority checker(PermissionCatalogue(std::move(manifests)), std::move(grant));
  ASSERT_TRUE(checker.has_app_manifest());
  // Now 1 record instead of the 0 under the built-in grant: the command was looked up and not
  // waved through.
  expect_decision(checker, {"get_library", "main", true, 1});
  // The same key passes from a local page under the built-in grant; here it is refused because the
  // grant does not list it.
  expect_decision(checker, {"download_product", "main", true, -1});
}

TEST(CommandRoute, SplitsAtThePrefixAndTheFirstBar) {
  const auto route = route_of_key("plugin:shell|open");
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(route->group, "shell");
  EXPECT_EQ(route->command, "open");
  // Later bars belong to the command: "a|b|c" gives group "a" and command "b|c".
  const auto odd = route_of_key("plugin:a|b|c");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->group, "a");
  EXPECT_EQ(odd->command, "b|c");
  // Three ways to be no plug-in key: no prefix, a prefix in another letter case, and a prefix
  // without a bar after the group.
  EXPECT_FALSE(route_of_key("get_library").has_value());
  EXPECT_FALSE(route_of_key("Plugin:shell|open").has_value());
  EXPECT_FALSE(route_of_key("plugin:shell").has_value());
}

}  // namespace
}  // namespace velnora::acl
