/*
 * Sends JSON messages, like those of a page, through the router and looks at what comes back
 * through a recording delivery function. A call passes the key check first. A `plugin:` name then
 * needs a grant before a plug-in or built-in command runs, and any other name needs a local page
 * before the app's own handler runs. An answered call ends in one delivery, to its success or its
 * error callback, and events go out through the same function under their listeners' ids. The
 * fixture records the handler and plug-in calls as well, so a test can show that a stage was never
 * reached.
 */
#include "shell/router.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "acl/command_authority.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins.hpp"

using namespace velnora;
using namespace velnora::shell;

namespace {

constexpr const char* kKey = "0123abcd";
constexpr const char* kLocal = "velnora://localhost/library";

// An answer or an event as the page would get it: the id of the page's function and the value
// parsed back from the delivered text.
struct Delivery {
  std::uint32_t callback;
  json::Value value;
};

// The router with a recording delivery, a recording command handler and a plug-in.
class RouterTest : public testing::Test {
 protected:
  void SetUp() override {
    auto built = app::build_app_context();
    ASSERT_TRUE(built);
    context = std::make_unique<app::AppContext>(std::move(*built));
    // The grant allows the keys in `granted` for the window "main" and local pages.
    context->command_authority = [this](std::string_view key, std::string_view label,
                                        bool local) -> Result<std::size_t> {
      // `granted` is read at each call, so a test can change it between calls. A refusal carries
      // the text from refusal_message, which the tests compare word for word.
      if (local && label == "main" && granted.count(std::string(key))) return std::size_t{1};
      return make_error(acl::refusal_message(key));
    };
    // The command name selects the behaviour: "missing" declines, "throwing" throws before it
    // answers, and any other name echoes its arguments as the answer. The name is recorded first,
    // so `handled` also lists the calls that fail.
    builder.invoke_handler([this](Invocation invocation) {
      handled.push_back(invocation.command);
      last_state = invocation.state;
      if (invocation.command == "missing") return HandlerResult::declined;
      if (invocation.command == "throwing") throw std::runtime_error("no thread to be had");
      invocation.responder->resolve(json::OrderedValue(invocation.arguments));
      return HandlerResult::handled;
    });
    // The plug-in gets only the part after the bar: `plugin:probe|run` arrives as "run". On
    // "throw" it throws before it touches the responder, so the call is still unanswered at that
    // point.
    builder.plugin(Plugin{"probe", "", [this](PluginCall call) {
                            plugin_calls.push_back(call.command);
                            if (call.command == "throw") throw std::bad_alloc();
                            call.responder->resolve("probed");
                          }});
    // Takes the place of the web view. An id listed in `undeliverable` throws before anything is
    // recorded, so a failed delivery leaves no entry. The text is parsed here and must be valid
    // JSON. The lock keeps the vector intact should an answer come from another thread.
    const auto deliver = [this](std::uint32_t callback, std::string text) {
      if (undeliverable.contains(callback)) throw std::bad_alloc();
      std::lock_guard lock(mutex);
      deliveries.push_back({callback, json::Value::parse(text)});
    };
    // The hub and the router share one delivery function, so events and answers land in the same
    // list in the order they were sent.
    events = std::make_shared<EventHub>(deliver);
    router = std::make_unique<Router>(builder, *context, kKey, "main", events, deliver, nullptr);
  }

  // Sends a well-formed call whose answer goes to callback 10 on success and to 11 on error. The
  // page and the key default to accepted ones, so a test names only what it varies. The handlers
  // above answer before dispatch returns, which is why the tests read `deliveries` straight away.
  void call(const std::string& command, json::Value payload = json::Value::object(),
            std::string_view page = kLocal, const std::string& key = kKey) {
    json::Value message = {
        {"key", key}, {"cmd", command}, {"callback", 10}, {"error", 11}, {"payload", payload}};
    router->dispatch(message.dump(), page, nullptr);
  }

  std::unique_ptr<app::AppContext> context;
  std::set<std::string> granted;
  Builder builder;
  std::shared_ptr<EventHub> events;
  std::unique_ptr<Router> router;
  std::mutex mutex;
  std::vector<Delivery> deliveries;
  std::set<std::uint32_t> undeliverable;  // callbacks whose delivery fails
  std::vector<std::string> handled;
  std::vector<std::string> plugin_calls;
  std::shared_ptr<InstallerContext> last_state;
};

}  // namespace

TEST_F(RouterTest, CallsWithAnotherKeyAreDroppedUnanswered) {
  // The keys tried are a different one, an empty one and the right one with a character added,
  // which a comparison of prefixes would accept. The last message has no key member at all. None
  // of them gets even an error answer.
  call("get_library", json::Value::object(), kLocal, "ffff");
  call("get_library", json::Value::object(), kLocal, "");
  call("plugin:probe|x", json::Value::object(), kLocal, std::string(kKey) + "0");
  router->dispatch("{\"cmd\":\"get_library\",\"callback\":1,\"error\":2}", kLocal, nullptr);
  EXPECT_TRUE(deliveries.empty());
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(plugin_calls.empty());
}

TEST_F(RouterTest, OwnCommandsRunFromLocalPagesOnly) {
  // `granted` is empty here, and the command still runs: own commands need a local page, not a
  // grant.
  call("validate_path", {{"path", "/tmp"}});
  ASSERT_EQ(handled, std::vector<std::string>{"validate_path"});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].callback, 10u);
  EXPECT_EQ(deliveries[0].value, (json::Value{{"path", "/tmp"}}));

  for (const char* remote :
       {"http://127.0.0.1:9/frame.html", "velnora://localhost.evil/", "https://example.com/", ""}) {
    deliveries.clear();
    call("get_library", json::Value::object(), remote);
    ASSERT_EQ(deliveries.size(), 1u) << remote;
    EXPECT_EQ(deliveries[0].callback, 11u);
    EXPECT_EQ(deliveries[0].value, "Command get_library not allowed by ACL");
  }
  // Still the one entry from the local call, so the remote ones were stopped before the handler.
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(RouterTest, DeclinedOwnCommandIsRejected) {
  // The handler declines this name, and the router turns that into a rejection, so the page is not
  // left waiting.
  call("missing");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].callback, 11u);
  EXPECT_EQ(deliveries[0].value, "command missing not found");
}

TEST_F(RouterTest, PlugInKeysPassThePermissionCheckFirst) {
  // The plug-in is registered but nothing is granted yet: registration alone does not admit a
  // call.
  call("plugin:probe|run");
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].value, "Command plugin:probe|run not allowed by ACL");
  EXPECT_TRUE(plugin_calls.empty());

  granted = {"plugin:probe|run"};
  deliveries.clear();
  call("plugin:probe|run");
  EXPECT_EQ(plugin_calls, std::vector<std::string>{"run"});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].value, "probed");

  // Granted for local pages only.
  deliveries.clear();
  call("plugin:probe|run", json::Value::object(), "http://127.0.0.1:9/");
  EXPECT_EQ(plugin_calls.size(), 1u);
  EXPECT_EQ(deliveries[0].value, "Command plugin:probe|run not allowed by ACL");
  // A prefix in other case is no plug-in key: it names an own command.
  call("PLUGIN:probe|run");
  EXPECT_EQ(handled, std::vector<std::string>{"PLUGIN:probe|run"});
}

TEST_F(RouterTest, GrantedCommandsThisShellDoesNotCarryAreNotAvailable) {
  // All three keys are granted, so permission is not what stops them. `plugin:app` does answer
  // other commands, which shows that an unknown command in a known group gets the same message as
  // an unknown group.
  const std::vector<std::string> keys = {"plugin:menu|new", "plugin:window|set_title",
                                         "plugin:app|app_show"};
  granted = std::set<std::string>(keys.begin(), keys.end());
  for (const std::string& key : keys) {
    deliveries.clear();
    call(key);
    ASSERT_EQ(deliveries.size(), 1u) << key;
    EXPECT_EQ(deliveries[0].callback, 11u) << key;
    EXPECT_EQ(deliveries[0].value, "command " + key + " is not available on this platform");
  }
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(plugin_calls.empty());
}

TEST_F(RouterTest, EventsReachEveryListenerUntilUnlisten) {
  granted = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit"};
  call("plugin:event|listen",
       {{"event", "download-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 501}});
  // Without a target the subscription works like the one above with kind "Any".
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 502}});
  call("plugin:event|listen", {{"event", "other"}, {"handler", 503}});
  ASSERT_EQ(deliveries.size(), 3u);
  // The answer to a listen call is the id of the new subscription, which unlisten takes as
  // `eventId`. It is separate from `handler`, the page's callback that receives the events.
  const auto first_id = deliveries[0].value.get<std::uint32_t>();
  deliveries.clear();

  // The core's sends go to every listener of the name with {event, payload, id}.
  events->emit("download-progress", json::OrderedValue{{"progress", 50.0}});
  // Two, not three: the listener of "other" gets nothing.
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].callback, 501u);
  EXPECT_EQ(deliveries[0].value, (json::Value{{"event", "download-progress"},
                                              {"payload", {{"progress", 50.0}}},
                                              {"id", first_id}}));
  EXPECT_EQ(deliveries[1].callback, 502u);

  deliveries.clear();
  call("plugin:event|unlisten", {{"event", "download-progress"}, {"eventId", first_id}});
  call("plugin:event|emit", {{"event", "download-progress"}, {"payload", 1}});
  // The order is the answer to unlisten, the event to 502 and then the answer to emit, so
  // listeners get an event before the call that sent it is answered.
  ASSERT_EQ(deliveries.size(), 3u);  // two answers and one event
  EXPECT_EQ(deliveries[1].callback, 502u);
  EXPECT_EQ(deliveries[1].value["payload"], 1);

  // A new document drops every subscription.
  deliveries.clear();
  // Listener 503 on "other" was never removed by unlisten, so without this step the emit below
  // would reach it.
  events->clear();
  events->emit("other", json::OrderedValue());
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(RouterTest, EventCommandsCheckTheirArguments) {
  granted = {"plugin:event|listen", "plugin:event|unlisten"};
  // The four calls have a name with a space and `!`, a handler given as a string, no `eventId`,
  // and an array where an object of arguments belongs.
  call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}});
  call("plugin:event|listen", {{"event", "ok"}, {"handler", "1"}});
  call("plugin:event|unlisten", {{"event", "ok"}});
  call("plugin:event|listen", json::Value::array());
  ASSERT_EQ(deliveries.size(), 4u);
  for (const Delivery& d : deliveries) {
    EXPECT_EQ(d.callback, 11u);
    EXPECT_TRUE(d.value.get<std::string>().starts_with("invalid args `")) << d.value;
  }
  // The refused listen calls must not leave a subscription behind.
  EXPECT_EQ(events->listener_count(), 0u);
}

TEST_F(RouterTest, ArgumentsNestedTooDeepAreRefusedAndLaterCallsAnswered) {
  granted = {"plugin:event|listen", "plugin:event|emit", "plugin:probe|run"};
  call("plugin:event|listen", {{"event", "deep"}, {"handler", 501}});
  ASSERT_EQ(deliveries.size(), 1u);
  deliveries.clear();

  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // Writes the message as text, because `call` would first need the arguments as a json::Value of
  // this depth.
  const auto send = [&](const std::string& command, const std::string& arguments) {
    router->dispatch(R"({"key":")" + std::string(kKey) + R"(","cmd":")" + command +
                         R"(","callback":10,"error":11,"payload":)" + arguments + "}",
                     kLocal, nullptr);
  };
  send("plugin:event|emit", R"({"event":"deep","payload":)" + deep + "}");
  // Both plug-in keys are granted and own commands need no grant, so only the depth can stop these
  // three calls.
  send("plugin:probe|run", deep);
  send("download_product", R"({"params":)" + deep + "}");
  ASSERT_EQ(deliveries.size(), 3u);
  for (const Delivery& d : deliveries) {
    EXPECT_EQ(d.callback, 11u);
    EXPECT_NE(d.value.get<std::string>().find(": recursion limit exceeded at line 1 column "),
              std::string::npos)
        << d.value;
  }
  EXPECT_TRUE(deliveries[0].value.get<std::string>().starts_with(
      "invalid args for command `plugin:event|emit`: "));
  EXPECT_TRUE(plugin_calls.empty());
  EXPECT_TRUE(handled.empty());

  // Nothing reached the listener, and the next calls are answered as usual.
  deliveries.clear();
  call("plugin:event|emit", {{"event", "deep"}, {"payload", 1}});
  call("validate_path", {{"path", "/tmp"}});
  // These are the event to 501, the answer to emit and the answer to validate_path. The handler
  // saw only the last command, so none of the deep calls was kept and run later.
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].callback, 501u);
  EXPECT_EQ(handled, std::vector<std::string>{"validate_path"});
}

TEST_F(RouterTest, AppCommandsAnswerTheIdentity) {
  // The fixture registers no plug-in named "app", so the router answers these itself, yet they
  // pass the same permission check as plug-in keys.
  granted = {"plugin:app|name", "plugin:app|version", "plugin:app|identifier",
             "plugin:app|shell_version"};
  for (const char* key : {"plugin:app|name", "plugin:app|version", "plugin:app|identifier",
                          "plugin:app|shell_version"})
    call(key);
  ASSERT_EQ(deliveries.size(), 4u);
  EXPECT_EQ(deliveries[0].value, "Velnora Installer");
  EXPECT_EQ(deliveries[1].value, "0.2.0");
  EXPECT_EQ(deliveries[2].value, "com.vlnInstaller.dev");
  EXPECT_EQ(deliveries[3].value, std::string(kShellVersion));
}

TEST_F(RouterTest, UrlOpenerRefusesAddressesOutsideItsRule) {
  builder.plugin(url_opener_plugin());
  granted = {"plugin:shell|open"};
  // The cases are a scheme outside the rule, an extra `with` member and a missing path.
  // url_open_allowed accepts the second address, so that case turns on `with` alone.
  call("plugin:shell|open", {{"path", "file:///etc/passwd"}});
  call("plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}});
  call("plugin:shell|open", json::Value::object());
  ASSERT_EQ(deliveries.size(), 3u);
  for (const Delivery& d : deliveries) EXPECT_EQ(d.callback, 11u) << d.value;
}

// On the window's thread nothing may unwind into the web view: what a command or a plug-in
// throws answers its call, and the calls after it are answered as usual.
TEST_F(RouterTest, WhatACommandThrowsAnswersItsCall) {
  granted = {"plugin:probe|throw"};
  // Neither command has used its responder when it throws, so the router must answer in its place.
  // A std::runtime_error contributes its own text, while std::bad_alloc is worded as "out of
  // memory".
  call("throwing");
  call("plugin:probe|throw");
  call("validate_path", {{"path", "/tmp"}});
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].callback, 11u);
  EXPECT_EQ(deliveries[0].value, "the command stopped abnormally: no thread to be had");
  EXPECT_EQ(deliveries[1].callback, 11u);
  EXPECT_EQ(deliveries[1].value, "the command stopped abnormally: out of memory");
  EXPECT_EQ(deliveries[2].callback, 10u);
}

// An answer that cannot be delivered (no memory for its text) rejects the call instead; an
// event that cannot be is dropped, and the next one goes out.
TEST_F(RouterTest, AnUndeliverableAnswerRejectsAndAnUndeliverableEventIsDropped) {
  // Only the success callback fails. The command has run and resolved by then, so the call falls
  // back to callback 11, which still works.
  undeliverable = {10};
  call("validate_path", {{"path", "/tmp"}});
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].callback, 11u);
  EXPECT_EQ(deliveries[0].value, "the answer could not be delivered: out of memory");

  granted = {"plugin:event|listen"};
  // Callback 10 is still failing, so this answer goes to 11 as well and is cleared below. The
  // subscription stands all the same, as the last event shows.
  call("plugin:event|listen", {{"event", "download-progress"}, {"handler", 501}});
  deliveries.clear();
  // Replaces the whole set, so 10 works again and only the listener's callback fails.
  undeliverable = {501};
  // The failure must stay inside emit; an exception that came out here would fail the test.
  events->emit("download-progress", json::OrderedValue{{"progress", 1.0}});
  EXPECT_TRUE(deliveries.empty());
  undeliverable.clear();
  events->emit("download-progress", json::OrderedValue{{"progress", 2.0}});
  // A single delivery with 2.0 shows that the dropped event is not kept and sent later, and that
  // the listener stays subscribed after a failure.
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].value["payload"]["progress"], 2.0);
}
