#pragma once

#include <string>
#include <vector>

namespace velnora::devtool {

// One verb of velnora-devtool: gets the arguments after the verb, returns the exit code.
using VerbFn = int (*)(const std::vector<std::string>& args);

struct VerbRegistration {
  VerbRegistration(const char* name, const char* usage, VerbFn fn);
};

}  // namespace velnora::devtool

// Registers a verb from its own source file: VELNORA_DEVTOOL_VERB(my_verb, "my-verb", "ARG", fn).
#define VELNORA_DEVTOOL_VERB(id, name, usage, fn) \
  static const ::velnora::devtool::VerbRegistration devtool_verb_##id(name, usage, fn)
