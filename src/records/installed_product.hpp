#pragma once

#include <string>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora {

// One entry of the product library; every member is text.
struct InstalledProduct {
  std::string install_path;
  std::string product_name;
  std::string product_key;
  std::string image_path;
  std::string tag;
  std::string size;
  std::string specs;
  std::string description;
  std::string release_date;

  // Object or array form of a generic value.
  static Result<InstalledProduct> from_value(const json::Value& value);
  // The object with its nine members in their fixed order.
  json::OrderedValue to_json() const;

  bool operator==(const InstalledProduct&) const = default;
};

}  // namespace velnora
