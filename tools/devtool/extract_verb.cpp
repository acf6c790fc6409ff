// velnora-devtool extract ZIP DIR: unpacks an archive with the installer's own extractor.
#include <cstdio>

#include "verb.hpp"
#include "zip/extract.hpp"

namespace velnora::devtool {
namespace {

int extract(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: velnora-devtool extract ZIP DIR\n");
    return 2;
  }
  if (auto st = extract_archive_file(args[0], args[1]); !st) {
    std::fprintf(stderr, "%s\n", st.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

VELNORA_DEVTOOL_VERB(extract, "extract", "ZIP DIR", extract);

}  // namespace velnora::devtool
