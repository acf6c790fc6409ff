#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "lib/invocation.hpp"

namespace velnora {

// Reading a command's arguments from an invocation. Every failure is the shell's
// argument error, which names the argument and the command and carries the
// reader's message:
//   invalid argument `path` of command `validate_path`: missing required key `path`
std::string argument_error(std::string_view command, std::string_view argument,
                           std::string_view reader_message);

// The text under `key`.
Result<std::string> read_text_argument(const Invocation& invocation, std::string_view key);

// The record under `key`, read by `Record::from_value`.
template <class Record>
Result<Record> read_record_argument(const Invocation& invocation, std::string_view key);

namespace arguments_detail {
// The value under `key`, or the argument error for a missing one or a raw payload.
Result<const json::Value*> find(const Invocation& invocation, std::string_view key);
}  // namespace arguments_detail

template <class Record>
Result<Record> read_record_argument(const Invocation& invocation, std::string_view key) {
  auto value = arguments_detail::find(invocation, key);
  if (!value) return std::move(value).error();
  auto record = Record::from_value(**value);
  if (!record) return make_error(argument_error(invocation.command, key, record.message()));
  return record;
}

}  // namespace velnora
