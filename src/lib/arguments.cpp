/*
 * Looks up a command's arguments and words each failure through argument_error, so that the key
 * and the command are named in the same way.
 */
#include "lib/arguments.hpp"

#include "json/describe.hpp"

namespace velnora {

std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view reader_message) {
  std::string text = "invalid argument `";
  text += argument;
  text += "` of command `";
  text += command;
  text += "`: ";
  text += reader_message;
  return text;
}

namespace arguments_detail {

// The pointer leads into invocation.arguments, so it must not be used after the invocation is gone
// or changed. Arguments that aren't an object give the same error as an absent key.
Result<const json::Value*> find(const Invocation& invocation, std::string_view key) {
  if (invocation.arguments_are_raw)
    return make_error(argument_error(invocation.command, key,
                                     "the call carried raw bytes instead of JSON arguments"));
  if (invocation.arguments.is_object()) {
    auto member = invocation.arguments.find(key);
    if (member != invocation.arguments.end()) return &*member;
  }
  return make_error(
      argument_error(invocation.command, key, "missing required key `" + std::string(key) + "`"));
}

}  // namespace arguments_detail

Result<std::string> read_text_argument(const Invocation& invocation, std::string_view key) {
  auto value = arguments_detail::find(invocation, key);
  if (!value) return std::move(value).error();
  if (!(*value)->is_string())
    return make_error(
        argument_error(invocation.command, key,
                       "invalid type: " + json::describe_value(**value) + ", expected a string"));
  // Returns a text of its own, so the result doesn't depend on the invocation's lifetime.
  return (*value)->get<std::string>();
}

}  // namespace velnora
