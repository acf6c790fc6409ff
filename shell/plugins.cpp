/*
 * Implements the "shell" and "dialog" plug-ins, each a page script paired with a native handler.
 * The scripts turn link clicks, alert and confirm into bridge calls, so the bridge object must
 * exist before they run; without it they do nothing. The handlers check the arguments and answer
 * through the call's responder, at once for an address and from a window callback for a dialog.
 * Addresses pass url_open_allowed before they reach the platform.
 */
#include "shell/plugins.hpp"

#include "platform/platform.hpp"
#include "shell/router.hpp"

namespace velnora::shell {
namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The click handler climbs from the clicked node to the nearest link, so a click on an image
// inside a link counts too. preventDefault keeps the web view from following the link as well. The
// pattern here only selects links to send; url_open_allowed makes the decision on the native side.
constexpr std::string_view kLinkClickScript = R"JS((() => {
  const bridge = window.__VELNORA_BRIDGE__;
  if (!bridge) return;
  const opens = /^(https?:\/\/|mailto:|tel:)/;
  function onClick(event) {
    let element = event.target;
    while (element && !(element.nodeName && element.nodeName.toUpperCase() === "A"))
      element = element.parentElement;
    if (!element) return;
    const href = element.href;
    if (href && opens.test(href) && element.target === "_blank") {
      bridge.invoke("plugin:shell|open", { path: href });
      event.preventDefault();
    }
  }
  function attach() {
    document.querySelector("body").addEventListener("click", onClick);
  }
  if (document.readyState === "interactive" || document.readyState === "complete") attach();
  else window.addEventListener("DOMContentLoaded", attach, true);
})();
)JS";

constexpr std::string_view kDialogScript = R"JS((() => {
  const bridge = window.__VELNORA_BRIDGE__;
  if (!bridge) return;
  window.alert = (message) => {
    bridge.invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
  };
  window.confirm = (message) =>
    bridge.invoke("plugin:dialog|confirm", { message: String(message) });
})();
)JS";

std::optional<std::string> text_argument(const json::Value& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void handle_shell(PluginCall call) {
  if (call.command != "open")
    return call.responder->reject("command plugin:shell|" + call.command + " not found");
  // A path is found only in an object, so the search for "with" below can rely on the arguments
  // being one.
  auto path = text_argument(call.arguments, "path");
  if (!path) return call.responder->reject(invalid_argument("plugin:shell|open", "path", "a text"));
  // Only the desktop's default handler opens addresses: no named program.
  if (auto with = call.arguments.find("with"); with != call.arguments.end() && !with->is_null())
    return call.responder->reject("Opening an address with a named program is not allowed");
  // A refused address and a failure to open it both reach the page as a rejection with their text.
  Status opened = open_address(*path);
  if (!opened) return call.responder->reject(opened.message());
  call.responder->resolve(nullptr);
}

void handle_dialog(PluginCall call) {
  auto responder = call.responder;
  if (!call.window) return responder->reject("No window to show a dialog over");
  if (call.command == "open") {
    // Points into call.arguments, so it may be used only while this function runs; the callbacks
    // below must not capture it.
    const json::Value* options = nullptr;
    if (call.arguments.is_object()) {
      auto it = call.arguments.find("options");
      if (it != call.arguments.end() && it->is_object()) options = &*it;
    }
    const auto flag = [&](const char* key) {
      if (!options) return false;
      auto it = options->find(key);
      return it != options->end() && it->is_boolean() && it->get<bool>();
    };
    // {"directory": true} passes; missing options, or "multiple": true beside it, are refused. A
    // flag that is not a boolean counts as false.
    if (!flag("directory") || flag("multiple"))
      return responder->reject("Only a single folder can be chosen");
    // The callback holds its own share of the responder because `call` may be gone when the user
    // answers. Closing the chooser without a choice resolves with null and is not an error.
    return call.window->pick_folder([responder](std::optional<std::string> folder) {
      if (folder)
        responder->resolve(*folder);
      else
        responder->resolve(nullptr);
    });
  }
  if (call.command == "message" || call.command == "confirm") {
    const bool confirm = call.command == "confirm";
    // A missing or mistyped text is shown as empty instead of refusing the call.
    std::string message = text_argument(call.arguments, "message").value_or("");
    std::string title = text_argument(call.arguments, "title").value_or("");
    return call.window->show_message(std::move(title), std::move(message), confirm,
                                     [responder, confirm](bool yes) {
                                       // Only a confirm passes the choice on; a plain message
                                       // resolves with null whatever `yes` says.
                                       if (confirm)
                                         responder->resolve(yes);
                                       else
                                         responder->resolve(nullptr);
                                     });
  }
  responder->reject("command plugin:dialog|" + call.command + " not found");
}

}  // namespace

bool url_open_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!url.starts_with(prefix)) continue;
    return url.size() >= prefix.size() + 2 && word_char(url[prefix.size()]);
  }
  return false;
}

Status open_address(std::string_view url) {
  if (!url_open_allowed(url))
    return make_error("Not allowed to open the address " + std::string(url));
  return platform::open_url(url);
}

Plugin url_opener_plugin() { return Plugin{"shell", std::string(kLinkClickScript), handle_shell}; }

Plugin folder_picker_plugin() {
  return Plugin{"dialog", std::string(kDialogScript), handle_dialog};
}

}  // namespace velnora::shell
