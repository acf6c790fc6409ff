// velnora-devtool acl-keys: the keys the main window is granted, one a line with its records.
#include <cstdio>

#include "acl/command_authority.hpp"
#include "verb.hpp"

namespace {

int acl_keys(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: velnora-devtool acl-keys\n");
    return 2;
  }
  const auto authority = velnora::acl::CommandAuthority::build();
  for (const auto& [key, records] : authority.grant().allowed_commands)
    std::printf("%s %zu\n", key.c_str(), records.size());
  return 0;
}

}  // namespace

VELNORA_DEVTOOL_VERB(acl_keys, "acl-keys", "", acl_keys);
