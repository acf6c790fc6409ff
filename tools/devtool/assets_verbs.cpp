// Verbs that show the page files embedded in the application.
#include <cstdio>
#include <string>
#include <vector>

#include "app_context/app_context.hpp"
#include "verb.hpp"

namespace velnora::devtool {
namespace {

// Prints the plain bytes of one embedded file; exit 1 when the table has no such key.
int asset_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: velnora-devtool asset KEY\n");
    return 2;
  }
  auto bytes = assets::get_asset(app::generated::embedded_asset_table(), args[0]);
  if (!bytes) {
    std::fprintf(stderr, "no asset %s\n", args[0].c_str());
    return 1;
  }
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Lists every key in table order with its plain and compressed sizes.
int assets_verb(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: velnora-devtool assets\n");
    return 2;
  }
  const auto& table = app::generated::embedded_asset_table();
  for (const auto& entry : assets::iter_assets(table)) {
    auto plain = assets::get_asset(table, entry.key);
    std::printf("%.*s\t%zu\t%zu\n", static_cast<int>(entry.key.size()), entry.key.data(),
                plain ? plain->size() : std::size_t{0}, entry.compressed.size());
  }
  return 0;
}

}  // namespace

VELNORA_DEVTOOL_VERB(asset, "asset", "KEY   (prints an embedded file's plain bytes)", asset_verb);
VELNORA_DEVTOOL_VERB(assets, "assets",
                     "      (lists embedded files: key, plain and compressed size)", assets_verb);

}  // namespace velnora::devtool
