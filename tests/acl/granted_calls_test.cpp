// The built-in permission checker on the shell's call path: the router of a window with the
// real application context, its real grant, and recording stand-ins for the two plug-ins so
// that no folder chooser opens and no address is opened.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acl/command_authority.hpp"
#include "shell/bridge.hpp"
#include "shell/router.hpp"

namespace velnora {
namespace {

constexpr const char* kKey = "bridge-key";

// One reply as the page would receive it: resolved says which of the two callback ids was used,
// and value is the parsed text handed to it.
struct Answer {
  bool resolved;
  json::Value value;
};

class GrantedCalls : public testing::Test {
 protected:
  void SetUp() override {
    auto built = app::build_app_context();
    ASSERT_TRUE(built) << built.message();
    context = std::make_unique<app::AppContext>(std::move(*built));
    builder.invoke_handler([this](Invocation invocation) {
      own_commands.push_back(invocation.command);
      invocation.responder->resolve(nullptr);
      return HandlerResult::handled;
    });
    // The lambda copies the pointer to a string literal, so the name stays valid after the loop
    // has moved on.
    for (const char* name : {"shell", "dialog"})
      builder.plugin(shell::Plugin{name, "", [this, name](shell::PluginCall call) {
                                     // Recorded without the "plugin:" prefix, so
                                     // "plugin:shell|open" appears as "shell|open".
                                     plugin_calls.push_back(std::string(name) + "|" + call.command);
                                     call.responder->resolve(nullptr);
                                   }});
    open_window("main");
  }

  void open_window(const std::string& label) {
    const auto deliver = [this](std::uint32_t callback, std::string text) {
      answers.push_back({callback == 1, json::Value::parse(text)});
    };
    events = std::make_shared<shell::EventHub>(deliver);
    router =
        std::make_unique<shell::Router>(builder, *context, kKey, label, events, deliver, nullptr);
  }

  // Sends one call and answers what the page got.
  Answer call(const std::string& command, const std::string& page) {
    // Drops earlier answers, so the count below covers this call alone.
    answers.clear();
    const json::Value message = {{"key", kKey},
                                 {"cmd", command},
                                 {"callback", 1},
                                 {"error", 2},
                                 {"payload", json::Value::object()}};
    router->dispatch(message.dump(), page, nullptr);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value. The null fallback is not the refusal text.
    EXPECT_EQ(answers.size(), 1u) << command;
    return answers.empty() ? Answer{false, nullptr} : answers.front();
  }

  // Demands the exact refusal text for this key, so a call that passes the check and fails later
  // is not counted as refused.
  static bool refused(const Answer& answer, const std::string& key) {
    return !answer.resolved && answer.value == acl::refusal_message(key);
  }

  const std::string own_page = std::string(shell::kAppOrigin) + "/library";
  const std::string remote_page = "https://example.com/bundles";

  std::unique_ptr<app::AppContext> context;
  shell::Builder builder;
  std::shared_ptr<shell::EventHub> events;
  std::unique_ptr<shell::Router> router;
  std::vector<Answer> answers;
  std::vector<std::string> own_commands;
  std::vector<std::string> plugin_calls;
};

std::vector<std::string> granted_keys() {
  std::vector<std::string> keys;
  for (const auto& [key, records] : acl::main_window_grant().allowed_commands) keys.push_back(key);
  return keys;
}

TEST_F(GrantedCalls, EveryGrantedKeyPassesTheCheckFromTheOwnPage) {
  const auto keys = granted_keys();
  ASSERT_EQ(keys.size(), 87u);
  for (const auto& key : keys) EXPECT_FALSE(refused(call(key, own_page), key)) << key;
  EXPECT_EQ(plugin_calls, (std::vector<std::string>{"dialog|open", "shell|open"}));
  EXPECT_TRUE(own_commands.empty());
}

TEST_F(GrantedCalls, ShellOpenRunsOnceAlthoughItHoldsTwoRecords) {
  const auto answer = call("plugin:shell|open", own_page);
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(plugin_calls, std::vector<std::string>{"shell|open"});
}

// Besides commands left out of the grant, the list holds near misses of granted keys: another case
// (Open), and an added character (open2, listen_).
TEST_F(GrantedCalls, UngrantedCommandsAreRefusedAndNothingRuns) {
  for (const std::string key :
       {"plugin:dialog|message", "plugin:dialog|confirm", "plugin:dialog|ask", "plugin:dialog|save",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:log|log", "plugin:opener|open_url",
        "plugin:window|close", "plugin:shell|Open", "plugin:dialog|open2", "plugin:event|listen_"})
    EXPECT_TRUE(refused(call(key, own_page), key)) << key;
  EXPECT_TRUE(plugin_calls.empty());
  EXPECT_TRUE(own_commands.empty());
}

// The application's own command get_library is refused here as well, although it is no plugin key.
TEST_F(GrantedCalls, GrantedKeysAreRefusedToRemotePages) {
  for (const auto& key : granted_keys()) EXPECT_TRUE(refused(call(key, remote_page), key)) << key;
  EXPECT_TRUE(refused(call("get_library", remote_page), "get_library"));
  EXPECT_TRUE(plugin_calls.empty());
  EXPECT_TRUE(own_commands.empty());
}

// The page is the application's own and the keys are granted, so the label alone causes the
// refusal: "Main" does not match "main".
TEST_F(GrantedCalls, GrantedKeysAreRefusedToAWindowLabelledOtherwise) {
  open_window("Main");
  for (const std::string key : {"plugin:shell|open", "plugin:dialog|open", "plugin:event|listen"})
    EXPECT_TRUE(refused(call(key, own_page), key)) << key;
  EXPECT_TRUE(plugin_calls.empty());
}

}  // namespace
}  // namespace velnora
