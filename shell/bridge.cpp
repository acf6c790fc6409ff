#include "shell/bridge.hpp"

#include <random>

namespace velnora::shell {

std::string app_page_url(std::string_view app_path) {
  std::string url = std::string(kAppOrigin) + "/";
  if (app_path != "index.html") {
    if (!app_path.empty() && app_path.front() == '/') app_path.remove_prefix(1);
    url.append(app_path);
  }
  return url;
}

bool is_app_origin(std::string_view url) {
  const std::string prefix = std::string(kAppOrigin);
  if (url.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
  // The host must end here: "velnora://localhost.evil" is another origin.
  return url.size() == prefix.size() || url[prefix.size()] == '/' || url[prefix.size()] == '?' ||
         url[prefix.size()] == '#';
}

std::string make_bridge_key() {
  std::random_device device;
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t word = device();
    for (int nibble = 0; nibble < 8; ++nibble) key += digits[(word >> (4 * nibble)) & 0xf];
  }
  return key;
}

std::optional<BridgeCall> parse_bridge_call(std::string_view message) {
  json::Value value = json::Value::parse(message, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto text = [&](const char* name) -> const json::Value* {
    auto it = value.find(name);
    return it != value.end() && it->is_string() ? &*it : nullptr;
  };
  const auto id = [&](const char* name) -> std::optional<std::uint32_t> {
    auto it = value.find(name);
    if (it == value.end() || !it->is_number_unsigned()) return std::nullopt;
    const auto n = it->get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  };
  const json::Value* key = text("key");
  const json::Value* command = text("cmd");
  const auto callback = id("callback");
  const auto error = id("error");
  if (!key || !command || !callback || !error) return std::nullopt;
  BridgeCall call{key->get<std::string>(), command->get<std::string>(), json::Value::object(),
                  *callback, *error};
  if (auto payload = value.find("payload"); payload != value.end())
    call.payload = std::move(*payload);
  return call;
}

std::string bridge_script(std::string_view key) {
  // The key is hexadecimal, so it can stand in the script text as it is. Everything the
  // object uses is captured before the page's own scripts run, so they cannot redirect it.
  std::string script = R"JS((() => {
  const KEY = "@KEY@";
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const random = crypto.getRandomValues.bind(crypto);
  const define = Object.defineProperty;
  const remove = Reflect.deleteProperty;

  function transformCallback(callback, once = false) {
    const id = random(new Uint32Array(1))[0];
    const name = `_${id}`;
    define(window, name, {
      value: (result) => {
        if (once) remove(window, name);
        return callback && callback(result);
      },
      writable: false,
      configurable: true,
    });
    return id;
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        remove(window, `_${error}`);
        resolve(result);
      }, true);
      const error = transformCallback((message) => {
        remove(window, `_${callback}`);
        reject(message);
      }, true);
      const message = stringify({ key: KEY, cmd, callback, error, payload: args, options });
      dispatch.call(doc, new Custom("@EVENT@", { detail: message }));
    });
  }

  define(window, "__VELNORA_BRIDGE__", {
    value: Object.freeze({ invoke, transformCallback }),
    writable: false,
    configurable: false,
  });
})();
)JS";
  script.replace(script.find("@KEY@"), 5, key);
  script.replace(script.find("@EVENT@"), 7, kCallEvent);
  return script;
}

std::string relay_script(std::string_view handler_name) {
  std::string script = R"JS((() => {
  const handler = window.webkit.messageHandlers["@HANDLER@"];
  document.addEventListener("@EVENT@", (event) => {
    if (typeof event.detail === "string") handler.postMessage(event.detail);
  }, true);
})();
)JS";
  script.replace(script.find("@HANDLER@"), 9, handler_name);
  script.replace(script.find("@EVENT@"), 7, kCallEvent);
  return script;
}

}  // namespace velnora::shell
