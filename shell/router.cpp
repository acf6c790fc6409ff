/*
 * Routes each bridge message to the code that answers it. dispatch parses the text, compares the
 * key, and builds a responder tied to the call's two page callbacks; route then picks the target
 * by the command's name. Names starting with "plugin:" pass the permission check and go to the
 * event group, the app group or a registered plug-in, in that order. Other names need a local page
 * and go to the builder's command handler. Refusals and exceptions are answered through the same
 * responder, which a handler may also keep to answer later.
 */
#include "shell/router.hpp"

#include "acl/command_authority.hpp"
#include "common/contain.hpp"
#include "shell/bridge.hpp"

namespace velnora::shell {

namespace {

// A granted command of a built-in group that this platform's shell does not carry.
std::string not_available(std::string_view command) {
  return "command " + std::string(command) + " is not available on this platform";
}

// Arguments the reader refused (nested too deep, say): the command does not run.
std::string unreadable_arguments(std::string_view command, std::string_view why) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(why);
}

}  // namespace

std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected " + std::string(expected);
}

// The builder and the context are held by reference and the runtime by plain pointer, so they must
// outlive the router.
Router::Router(const Builder& builder, const app::AppContext& context, std::string bridge_key,
               std::string window_label, std::shared_ptr<EventHub> events, CallbackDelivery deliver,
               TaskRuntime* runtime)
    : builder_(builder),
      context_(context),
      bridge_key_(std::move(bridge_key)),
      window_label_(std::move(window_label)),
      events_(std::move(events)),
      deliver_(std::move(deliver)),
      runtime_(runtime) {}

void Router::dispatch(std::string_view message, std::string_view page_url, WindowServices* window) {
  auto call = parse_bridge_call(message);
  // Not the bridge's own message, or not this process's key: no answer at all.
  if (!call || call->key != bridge_key_) return;
  // Judged by the address the shell supplies, not by anything in the message, since the page
  // writes the message itself.
  const bool local = is_app_origin(page_url);

  // The responder's functions capture copies of the delivery function and the ids, not the router
  // or the parsed call, because a command may answer after dispatch has returned.
  const CallbackDelivery deliver = deliver_;
  const std::uint32_t on_value = call->callback;
  const std::uint32_t on_error = call->error;
  auto responder = std::make_shared<Responder>(
      [deliver, on_value](json::OrderedValue value) { deliver(on_value, json_text(value)); },
      [deliver, on_error](std::string text) {
        deliver(on_error, json_text(json::OrderedValue(std::move(text))));
      });

  // Whatever a command or plug-in throws here, on the window's thread, answers the call; it
  // must not unwind into the web view's callback.
  contain(
      [&] { route(*call, local, responder, window); },
      [&](const std::string& why) { responder->reject("the command stopped abnormally: " + why); });
}

void Router::route(BridgeCall& call, bool local, const std::shared_ptr<Responder>& responder,
                   WindowServices* window) {
  const std::string& command = call.command;
  if (command.starts_with("plugin:")) {
    {
      // The lock covers the permission check alone and is released before any command runs, so a
      // slow command does not hold up another check.
      std::lock_guard lock(authority_mutex_);
      auto allowed = context_.command_authority(command, window_label_, local);
      if (!allowed) return responder->reject(allowed.message());
    }
    // Tested after the permission check, so a call that is not permitted gets the refusal even
    // when its arguments are unreadable too.
    if (!call.payload_error.empty())
      return responder->reject(unreadable_arguments(command, call.payload_error));
    // "plugin:shell|open" leaves "shell|open", which splits at index 5 into group "shell" and name
    // "open". Without a bar the whole rest is the group and the name is empty, which the group
    // then refuses as an unknown command.
    const std::string rest = command.substr(7);
    const std::size_t bar = rest.find('|');
    const std::string group = rest.substr(0, bar);
    const std::string name = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    // The built-in groups come first, so a plug-in registered as "event" or "app" is never
    // reached.
    if (group == "event") return builtin_event(name, call.payload, responder);
    if (group == "app") return builtin_app(name, responder);
    for (const Plugin& plugin : builder_.plugins()) {
      if (plugin.name != group) continue;
      // The payload is moved out here, so nothing after this call may read it; `command` stays
      // valid because only the payload is taken.
      return plugin.handle(PluginCall{name, std::move(call.payload), responder, window});
    }
    return responder->reject(not_available(command));
  }

  // The program's own commands: local pages only, whatever the permission grant says.
  if (!local) return responder->reject(acl::refusal_message(command));
  if (!call.payload_error.empty())
    return responder->reject(unreadable_arguments(command, call.payload_error));
  Invocation invocation;
  invocation.command = command;
  invocation.arguments = std::move(call.payload);
  invocation.responder = responder;
  invocation.state = builder_.installer_state();
  invocation.app = events_;
  invocation.runtime = runtime_;
  // Only a declined call is answered here. For any other result the answer is the handler's own
  // task, through the responder it was given.
  if (builder_.command_handler()(std::move(invocation)) == HandlerResult::declined)
    responder->reject("command " + command + " not found");
}

void Router::builtin_event(const std::string& command, const json::Value& args,
                           const std::shared_ptr<Responder>& responder) {
  const std::string full = "plugin:event|" + command;
  const auto event_name = [&]() -> std::optional<std::string> {
    auto it = args.find("event");
    if (it == args.end() || !it->is_string() || !EventHub::valid_name(it->get<std::string>()))
      return std::nullopt;
    return it->get<std::string>();
  };
  // Accepts unsigned integers up to 4294967295; -1, 1.5 and 4294967296 all count as missing, so an
  // id is never cut short by the cast.
  const auto number = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX)
      return std::nullopt;
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  };
  // The object test must precede the lookups in both helpers. The event name is then required
  // before the command is looked at, so an unknown event command without one is told about the
  // name.
  if (!args.is_object()) return responder->reject(invalid_argument(full, "event", "an object"));
  auto event = event_name();
  if (!event)
    return responder->reject(
        invalid_argument(full, "event", "a name of letters, digits and the characters -/:_"));

  if (command == "listen") {
    auto handler = number("handler");
    if (!handler) return responder->reject(invalid_argument(full, "handler", "a callback id"));
    // Answers the id that a later unlisten must send back together with the same event name.
    return responder->resolve(events_->listen(std::move(*event), *handler));
  }
  if (command == "unlisten") {
    auto id = number("eventId");
    if (!id) return responder->reject(invalid_argument(full, "eventId", "an event id"));
    // An id that matches no subscription changes nothing and still resolves, so unsubscribing
    // twice is harmless.
    events_->unlisten(*event, *id);
    return responder->resolve(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    // One window, one web view: every target is this page.
    auto payload = args.find("payload");
    // An absent payload is sent to the listeners as null.
    const json::OrderedValue value =
        payload == args.end() ? json::OrderedValue() : json::OrderedValue(*payload);
    // Listener deliveries are handed on before the emitting call gets its own answer.
    events_->emit(*event, value);
    return responder->resolve(nullptr);
  }
  responder->reject(not_available(full));
}

// Takes no arguments, so whatever readable payload the page sends is ignored.
void Router::builtin_app(const std::string& command, const std::shared_ptr<Responder>& responder) {
  if (command == "name") return responder->resolve(context_.package_info.name);
  if (command == "version") return responder->resolve(context_.config.version);
  if (command == "identifier") return responder->resolve(context_.config.identifier);
  if (command == "shell_version") return responder->resolve(std::string(kShellVersion));
  responder->reject(not_available("plugin:app|" + command));
}

}  // namespace velnora::shell
