/*
 * Tests the pieces between a web page and the native shell one by one, without a window: which
 * page addresses are the app's own, the key and scripts given to pages, the reading of call
 * messages, the rule for addresses opened outside, and the containers for plug-ins, hooks and
 * shared values. A call message can fail in two ways. A broken envelope gives no call at all,
 * while arguments nested too deep still give a call with its callback ids and an error text, so
 * that the page can be answered.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shell/plugins.hpp"
#include "shell/shell.hpp"
#include "shell/state_store.hpp"

using namespace velnora::shell;

TEST(AppOrigin, OnlyTheAppSchemeAndHostAreLocal) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"velnora://localhost/", true},
      {"velnora://localhost", true},
      {"velnora://localhost/library?x=1#top", true},
      {"VELNORA://LOCALHOST/", true},
      {"velnora://localhost.evil/", false},
      {"velnora://localhostx/", false},
      {"velnora://other/", false},
      {"velnora:localhost/", false},
      {"http://localhost/", false},
      {"https://velnora.localhost/", false},
      {"http://127.0.0.1:8080/frame.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_origin(c.url), c.local) << c.url;
}

// `index.html` stands for the root; other paths are joined with exactly one slash, whether or not
// they bring their own.
TEST(AppOrigin, IndexPathOpensTheBareOrigin) {
  EXPECT_EQ(app_page_url("index.html"), "velnora://localhost/");
  EXPECT_EQ(app_page_url("library"), "velnora://localhost/library");
  EXPECT_EQ(app_page_url("/about.html"), "velnora://localhost/about.html");
}

TEST(BridgeKey, IsLongRandomAndHexadecimal) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    const std::string key = make_bridge_key();
    // 64 hexadecimal digits of 4 bits each hold 256 bits.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    keys.insert(key);
  }
  // The set drops duplicates, so 20 entries mean that no key came twice.
  EXPECT_EQ(keys.size(), 20u);
}

TEST(BridgeScript, CarriesTheKeyAndDefinesOneObject) {
  const std::string script = bridge_script("abc123");
  // The key must appear as a quoted string, and no placeholder may be left over. The relay script
  // may hold no `@` at all.
  EXPECT_NE(script.find("\"abc123\""), std::string::npos);
  EXPECT_NE(script.find("__VELNORA_BRIDGE__"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_EQ(relay_script("velnora-ipc").find("@"), std::string::npos);
}

TEST(BridgeCall, ReadsOnlyWellFormedMessages) {
  auto call = parse_bridge_call(
      R"({"key":"k","cmd":"get_library","callback":1,"error":2,"payload":{"a":1}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->key, "k");
  EXPECT_EQ(call->command, "get_library");
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 2u);
  EXPECT_EQ(call->payload["a"], 1);
  // Without payload the arguments are an empty object.
  auto bare = parse_bridge_call(R"({"key":"k","cmd":"c","callback":1,"error":2})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->payload.is_object() && bare->payload.empty());

  // Besides texts that are no JSON object, the cases are a missing key, a missing command, ids
  // just outside the unsigned 32-bit range (-1 and 4294967296, which is 2^32) and a key that is
  // not a string.
  for (const char* bad :
       {"", "[]", "not json", R"({"cmd":"c","callback":1,"error":2})",
        R"({"key":"k","callback":1,"error":2})", R"({"key":"k","cmd":"c","callback":-1,"error":2})",
        R"({"key":"k","cmd":"c","callback":1,"error":4294967296})",
        R"({"key":1,"cmd":"c","callback":1,"error":2})"})
    EXPECT_FALSE(parse_bridge_call(bad)) << bad;
}

namespace {
// nested_arrays(3) gives `[[[]]]`: the depth is the number of arrays open at the innermost point.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}
// The rest of the message is valid, so any failure comes from `member`.
std::string message_with(const std::string& member) {
  return R"({"key":"k","cmd":"plugin:event|emit","callback":1,"error":2,)" + member + "}";
}
}  // namespace

TEST(BridgeCall, ArgumentsNestedTooDeepAreRefusedWithoutRecursion) {
  // The reader's limit: 128 levels, the arguments' own object included.
  auto deepest = parse_bridge_call(
      message_with(R"("payload":{"event":"e","payload":)" + nested_arrays(127) + "}"));
  // The payload object is level 1 and the 127 arrays in it bring the depth to 128, exactly the
  // limit.
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(deepest->payload_error.empty());
  EXPECT_TRUE(deepest->payload["payload"].is_array());

  // One level too many and a huge number of levels must give the same answer. The column counts
  // within the arguments' own text, not the whole message: the 129th bracket is the one refused,
  // so reading stops there at either depth.
  for (std::size_t depth : {129u, 200000u}) {
    auto call = parse_bridge_call(message_with(R"("payload":)" + nested_arrays(depth)));
    ASSERT_TRUE(call) << depth;
    EXPECT_EQ(call->error, 2u);
    EXPECT_EQ(call->payload_error, "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(call->payload.is_object() && call->payload.empty());
  }

  // Members the shell does not use are skipped, however deep.
  auto skipped = parse_bridge_call(message_with(R"("options":)" + nested_arrays(200000)));
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->payload_error.empty());

  // A deep message that is no call at all, or is cut off inside its arguments, is no call.
  EXPECT_FALSE(parse_bridge_call(nested_arrays(200000)));
  EXPECT_FALSE(parse_bridge_call(message_with(R"("payload":)" + std::string(200000, '['))));
}

TEST(UrlOpener, FollowsTheAddressRule) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"https://-x", false},
      {"https://.example.com", false},
      {"https://a", false},
      {"https://", false},
      {"mailto:", false},
      {"tel:+49123", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(url_open_allowed(c.url), c.allowed) << c.url;
  // The opening function itself must refuse too, not only the predicate.
  EXPECT_FALSE(open_address("https://-x"));
}

TEST(Builder, KeepsPlugInsInRegistrationOrderAndReplacesByName) {
  Builder builder;
  builder.plugin(url_opener_plugin()).plugin(folder_picker_plugin());
  ASSERT_EQ(builder.plugins().size(), 2u);
  EXPECT_EQ(builder.plugins()[0].name, "shell");
  EXPECT_EQ(builder.plugins()[1].name, "dialog");
  // Registering a name again removes the old entry and appends the new one, so "dialog" moves up
  // to index 0.
  builder.plugin(Plugin{"shell", "", nullptr});
  ASSERT_EQ(builder.plugins().size(), 2u);
  EXPECT_EQ(builder.plugins()[0].name, "dialog");
  EXPECT_EQ(builder.plugins()[1].name, "shell");
  EXPECT_TRUE(builder.plugins()[1].page_script.empty());
}

// A builder without settings still returns callable hooks, so its user can call them without
// checking.
TEST(Builder, DefaultsAnswerNothingAndSucceed) {
  Builder builder;
  EXPECT_TRUE(builder.setup_hook()());
  EXPECT_EQ(builder.command_handler()(velnora::Invocation{}), velnora::HandlerResult::declined);
}

namespace {
struct Managed {
  int n = 0;
};
}  // namespace

TEST(StateStore, HoldsOneValuePerType) {
  StateStore store;
  store.manage(std::make_shared<Managed>(Managed{7}));
  store.manage(std::make_shared<int>(3));
  EXPECT_EQ(store.get<Managed>()->n, 7);
  EXPECT_EQ(*store.get<int>(), 3);
  // A type that was never stored gives null, not a failure.
  EXPECT_EQ(store.get<double>(), nullptr);
}

TEST(StateStoreDeathTest, SecondValueOfATypeStopsTheProcess) {
  // The block runs in a child process, which must exit with status 101 and print matching text to
  // stderr. The `.*` leaves room for the namespace in the printed type name.
  EXPECT_EXIT(
      {
        StateStore store;
        store.manage(std::make_shared<Managed>());
        store.manage(std::make_shared<Managed>());
      },
      testing::ExitedWithCode(101), "state for type '.*Managed' is already being managed");
}
