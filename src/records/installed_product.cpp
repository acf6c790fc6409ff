/*
 * Converts an installed product's record between JSON and its struct, with one table pairing each
 * key with a member. Reading derives its validation rules from that table and then copies by
 * index, while writing walks the same table, so both directions share their keys.
 */
#include "records/installed_product.hpp"

#include <array>

#include "records/value_fields.hpp"

namespace velnora {

namespace {

using Member = std::string InstalledProduct::*;

struct Field {
  std::string_view key;
  Member member;
};

// The fixed member order of every written record.
constexpr std::array<Field, 9> kFields{{
    {"install_path", &InstalledProduct::install_path},
    {"product_name", &InstalledProduct::product_name},
    {"product_key", &InstalledProduct::product_key},
    {"image_path", &InstalledProduct::image_path},
    {"tag", &InstalledProduct::tag},
    {"size", &InstalledProduct::size},
    {"specs", &InstalledProduct::specs},
    {"description", &InstalledProduct::description},
    {"release_date", &InstalledProduct::release_date},
}};

// The length 9 is written here and at kFields; both must change together when a field is added.
constexpr std::array<records::FieldRule, 9> make_rules() {
  std::array<records::FieldRule, 9> rules{};
  for (std::size_t i = 0; i < kFields.size(); ++i)
    rules[i] = records::FieldRule{kFields[i].key, records::FieldKind::Text};
  return rules;
}

constexpr auto kRules = make_rules();

}  // namespace

Result<InstalledProduct> InstalledProduct::from_value(const json::Value& value) {
  auto fields = records::read_fields(value, "struct InstalledProduct", kRules);
  if (!fields) return std::move(fields).error();
  InstalledProduct product;
  // Index i means the same field in kRules, in `fields` and in kFields. Taking a string reference
  // relies on the Text rule having been checked by read_fields.
  for (std::size_t i = 0; i < kFields.size(); ++i)
    product.*kFields[i].member = (*fields)[i]->get_ref<const std::string&>();
  return product;
}

json::OrderedValue InstalledProduct::to_json() const {
  json::OrderedValue object = json::OrderedValue::object();
  for (const auto& field : kFields) object[std::string(field.key)] = this->*field.member;
  return object;
}

}  // namespace velnora
