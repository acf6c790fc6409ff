// Reads a download-information answer from a file, as the install flow reads it.
#include <cstdio>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "json/json.hpp"
#include "records/download_info.hpp"
#include "verb.hpp"

namespace velnora::devtool {
namespace {

// Exit codes fall in two groups: 2 for a wrong argument count or a file that cannot be read, 1 for
// text the reader turns down, so a script can tell a bad call from a rejected answer.
int read_download_info_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: velnora-devtool read-download-info FILE\n");
    return 2;
  }
  auto text = read_input_file(args[0]);
  if (!text) return 2;
  // from_text takes the raw text, so broken JSON and a record of the wrong shape both come out
  // through this one message.
  auto info = DownloadInfo::from_text(*text);
  if (!info) return print_err(info.message());
  // The fields in their declaration order.
  json::OrderedValue out = json::OrderedValue::object();
  out["message"] = info->message;
  out["urls"] = info->urls;
  out["file_name"] = info->file_name;
  out["product_name"] = info->product_name;
  out["product_key"] = info->product_key;
  out["download_count"] = info->download_count;
  out["tag"] = info->tag;
  out["specs"] = info->specs;
  out["description"] = info->description;
  out["release_date"] = info->release_date;
  return print_ok(json::write_compact(out));
}

}  // namespace

VELNORA_DEVTOOL_VERB(read_download_info, "read-download-info",
                     "FILE   (reads a download-information answer)", read_download_info_verb);

}  // namespace velnora::devtool
