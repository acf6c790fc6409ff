// Reads a command's `params` value from a file, as the command handler reads it.
#include <cstdio>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "json/json.hpp"
#include "records/params.hpp"
#include "verb.hpp"

namespace velnora::devtool {
namespace {

json::OrderedValue to_json(const DownloadParams& p) {
  json::OrderedValue out = {{"downloadId", p.downloadId}, {"installDir", p.installDir}};
  // An absent key is left out of the output rather than written as null, so the printed record
  // shows whether the reader found one.
  if (p.productKey) out["productKey"] = *p.productKey;
  return out;
}

json::OrderedValue to_json(const ChangeInstallParams& p) {
  return {{"productKey", p.productKey}, {"newInstallPath", p.newInstallPath}};
}

json::OrderedValue to_json(const DeleteParams& p) {
  return {{"product_key", p.product_key},
          {"installPath", p.installPath},
          {"delete_files", p.delete_files}};
}

// Params needs a static from_value and a to_json overload above; the record's type picks the
// overload, so a new record type needs both before it can be read here.
template <class Params>
int read_as(const json::Value& value) {
  auto params = Params::from_value(value);
  if (!params) return print_err(params.message());
  return print_ok(json::write_compact(to_json(*params)));
}

int read_params_verb(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "download" && args[0] != "change" && args[0] != "delete")) {
    std::fprintf(stderr, "usage: velnora-devtool read-params download|change|delete FILE\n");
    return 2;
  }
  auto text = read_input_file(args[1]);
  if (!text) return 2;
  // Text that is not JSON ends with ERR and exit 1 before a record type is chosen.
  auto value = json::parse(*text);
  if (!value) return print_err(value.message());
  if (args[0] == "download") return read_as<DownloadParams>(*value);
  if (args[0] == "change") return read_as<ChangeInstallParams>(*value);
  // The check at the top lets three words through, so only delete is left here; a fourth word
  // needs its own branch.
  return read_as<DeleteParams>(*value);
}

}  // namespace

VELNORA_DEVTOOL_VERB(read_params, "read-params",
                     "download|change|delete FILE   (reads a command's params value)",
                     read_params_verb);

}  // namespace velnora::devtool
