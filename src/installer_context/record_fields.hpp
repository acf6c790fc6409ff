#pragma once

#include <array>
#include <string_view>

#include "records/installed_product.hpp"

namespace velnora::record_fields {

// The nine members of an InstalledProduct, in the order they are written.
constexpr std::array<std::string_view, 9> kNames = {"install_path", "product_name", "product_key",
                                                    "image_path",   "tag",          "size",
                                                    "specs",        "description",  "release_date"};

// The record's fields in the order of kNames.
template <class Product>
auto of(Product& p) {
  return std::array{&p.install_path, &p.product_name, &p.product_key, &p.image_path,  &p.tag,
                    &p.size,         &p.specs,        &p.description, &p.release_date};
}

}  // namespace velnora::record_fields
