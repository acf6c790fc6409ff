// Reads one product-library record from a file, as the library load reads it.
#include <cstdio>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "json/json.hpp"
#include "records/installed_product.hpp"
#include "verb.hpp"

namespace velnora::devtool {
namespace {

int read_product_verb(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: velnora-devtool read-product FILE\n");
    return 2;
  }
  auto text = read_input_file(args[0]);
  // An unreadable file gives exit 2, as a wrong call does; read_input_file has already printed the
  // reason.
  if (!text) return 2;
  // Syntax and record shape are checked in two steps; a failure in either prints ERR with that
  // step's message and gives exit 1.
  auto value = json::parse(*text);
  if (!value) return print_err(value.message());
  auto product = InstalledProduct::from_value(*value);
  if (!product) return print_err(product.message());
  return print_ok(json::write_compact(product->to_json()));
}

}  // namespace

VELNORA_DEVTOOL_VERB(read_product, "read-product", "FILE   (reads an installed-product record)",
                     read_product_verb);

}  // namespace velnora::devtool
