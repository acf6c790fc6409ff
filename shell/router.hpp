#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app_context/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/event_hub.hpp"
#include "shell/shell.hpp"

namespace velnora::shell {

// The shell's own version, answered by "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "1.0.0";

// Takes every message of the bridge and decides what it reaches: nothing (a wrong key),
// a refusal, the shell's event or app commands, a plug-in, or the command handler.
class Router {
 public:
  Router(const Builder& builder, const app::AppContext& context, std::string bridge_key,
         std::string window_label, std::shared_ptr<EventHub> events, CallbackDelivery deliver,
         TaskRuntime* runtime);

  // `page_url` is the address of the document that sent the message, known to the shell.
  // Throws nothing the call's routing throws: the call is answered with it instead.
  void dispatch(std::string_view message, std::string_view page_url, WindowServices* window);

  const std::string& bridge_key() const { return bridge_key_; }

 private:
  void route(BridgeCall& call, bool local, const std::shared_ptr<Responder>& responder,
             WindowServices* window);
  void builtin_event(const std::string& command, const json::Value& args,
                     const std::shared_ptr<Responder>& responder);
  void builtin_app(const std::string& command, const std::shared_ptr<Responder>& responder);

  const Builder& builder_;
  const app::AppContext& context_;
  std::string bridge_key_;
  std::string window_label_;
  std::shared_ptr<EventHub> events_;
  CallbackDelivery deliver_;
  TaskRuntime* runtime_;
  std::mutex authority_mutex_;
};

// Text of a missing or mistyped argument.
std::string invalid_argument(std::string_view command, std::string_view key,
                             std::string_view expected);

}  // namespace velnora::shell
