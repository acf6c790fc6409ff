// velnora-devtool acl KEY WINDOW_LABEL local|remote: what the permission checker answers a
// call of KEY from a page in that window.
#include <cstdio>

#include "acl/command_authority.hpp"
#include "verb.hpp"

namespace {

int acl_check(const std::vector<std::string>& args) {
  if (args.size() != 3 || (args[2] != "local" && args[2] != "remote")) {
    std::fprintf(stderr, "usage: velnora-devtool acl KEY WINDOW_LABEL local|remote\n");
    return 2;
  }
  const auto authority = velnora::acl::CommandAuthority::build();
  const auto decision = authority.check(args[0], args[1], args[2] == "local");
  if (!decision) {
    std::printf("%s\n", decision.message().c_str());
    return 1;
  }
  std::printf("allowed %zu\n", *decision);
  return 0;
}

}  // namespace

VELNORA_DEVTOOL_VERB(acl_check, "acl", "KEY WINDOW_LABEL local|remote", acl_check);
