/*
 * Carries calls from the page to native code: two generated scripts send them and a parser reads
 * them back. The bridge script turns an invoke into one JSON text with the key, the command, two
 * callback ids and the arguments, and raises it as a DOM event on the document. The relay script
 * hears that event and posts the text to the native handler, and parse_bridge_call turns such a
 * text into a BridgeCall. The member names and kCallEvent must therefore agree on all sides.
 */
#include "shell/bridge.hpp"

#include <random>
#include <variant>

#include "json/reader.hpp"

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
  // Only the address is lowered, so kAppOrigin itself must stay lower case. The cast is needed
  // because std::tolower is undefined for negative char values.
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
    // The lowest four bits come first, so 0x1234abcd becomes "dcba4321". Eight words of eight
    // digits make a key of 64 characters.
    for (int nibble = 0; nibble < 8; ++nibble) key += digits[(word >> (4 * nibble)) & 0xf];
  }
  return key;
}

std::optional<BridgeCall> parse_bridge_call(std::string_view message) {
  // The envelope is read member by member: its arguments are read by the nesting-limited
  // reader, so arguments too deep are refused with an answer, and whatever else the message
  // holds is skipped without recursion.
  json::TextReader reader(message);
  if (reader.peek_past_whitespace() != '{') return std::nullopt;
  reader.advance();
  std::optional<std::string> key;
  std::optional<std::string> command;
  std::int64_t callback = -1;  // -1 while absent or not a callback id
  std::int64_t error = -1;
  std::optional<std::string_view> payload;
  // A value that is not a string is skipped and leaves `out` empty, so the loop goes on and the
  // check after it refuses the message; false means the reader itself failed. The reset makes the
  // last of several members with one name count.
  const auto text = [&](std::optional<std::string>& out) {
    out.reset();
    if (reader.peek_past_whitespace() != '"') return static_cast<bool>(reader.skip_value());
    auto read = reader.read_string();
    if (read) out = std::move(*read);
    return static_cast<bool>(read);
  };
  const auto id = [&](std::int64_t& out) {
    out = -1;
    const int c = reader.peek_past_whitespace();
    if (c != '-' && (c < '0' || c > '9')) return static_cast<bool>(reader.skip_value());
    auto number = reader.read_number();
    if (!number) return false;
    // 4294967295 is the largest id that passes; 4294967296 or a negative number leaves -1, which
    // refuses the message after the loop.
    if (const auto* n = std::get_if<std::uint64_t>(&number->value); n && *n <= UINT32_MAX)
      out = static_cast<std::int64_t>(*n);
    return true;
  };
  for (bool first = true;; first = false) {
    auto name = reader.next_key(first);
    if (!name) return std::nullopt;
    if (!*name) break;
    if (!reader.expect_colon()) return std::nullopt;
    bool read = true;
    if (**name == "key") {
      read = text(key);
    } else if (**name == "cmd") {
      read = text(command);
    } else if (**name == "callback") {
      read = id(callback);
    } else if (**name == "error") {
      read = id(error);
    } else if (**name == "payload") {
      reader.peek_past_whitespace();
      // Passing the whitespace first makes the slice begin at the value. It is only a view into
      // `message`, parsed once the whole envelope has proved well formed.
      const std::size_t start = reader.index();
      read = static_cast<bool>(reader.skip_value());
      payload = message.substr(start, reader.index() - start);
    } else {
      read = static_cast<bool>(reader.skip_value());
    }
    if (!read) return std::nullopt;
  }
  if (!reader.end_object() || !reader.end_of_text()) return std::nullopt;
  if (!key || !command || callback < 0 || error < 0) return std::nullopt;

  BridgeCall call{std::move(*key),
                  std::move(*command),
                  json::Value::object(),
                  static_cast<std::uint32_t>(callback),
                  static_cast<std::uint32_t>(error),
                  {}};
  if (payload) {
    // Arguments that fail to parse do not discard the call: its callback ids are known, so the
    // page can still be told why. Without a payload the arguments stay an empty object.
    auto value = json::parse(*payload);
    if (value)
      call.payload = std::move(*value);
    else
      call.payload_error = value.message();
  }
  return call;
}

// In the script, invoke registers two one-shot window properties named after random ids, such as
// "_17" and "_42". Whichever is called removes itself and then its partner, so neither is left
// behind once the promise settles.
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
  // The counts 5 and 7 are the lengths of the placeholders and must change with them.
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
