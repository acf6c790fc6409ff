// velnora-devtool: small programs for developers, not shipped with the application.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "verb.hpp"

namespace velnora::devtool {
namespace {

struct Verb {
  const char* usage;
  VerbFn fn;
};

std::map<std::string, Verb>& verbs() {
  static std::map<std::string, Verb> table;
  return table;
}

}  // namespace

VerbRegistration::VerbRegistration(const char* name, const char* usage, VerbFn fn) {
  verbs()[name] = Verb{usage, fn};
}

}  // namespace velnora::devtool

int main(int argc, char** argv) {
  using velnora::devtool::verbs;
  // Asked for, the usage is the answer; otherwise it follows what went wrong.
  const bool asked =
      argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (argc >= 2 && !asked) {
    auto it = verbs().find(argv[1]);
    if (it != verbs().end()) return it->second.fn(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "velnora-devtool: unknown verb \"%s\"\n", argv[1]);
  }
  FILE* out = asked ? stdout : stderr;
  std::fprintf(out, "usage:\n");
  for (const auto& [name, verb] : verbs())
    std::fprintf(out, "  velnora-devtool %s %s\n", name.c_str(), verb.usage);
  return asked ? 0 : 2;
}
