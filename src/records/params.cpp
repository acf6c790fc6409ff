/*
 * Turns the generic JSON parameters of three commands into typed records. Each from_value passes a
 * constant rule table to read_fields, returns its error unchanged, and otherwise copies the
 * checked values out by index, so the order of a table must match the indexes used below it.
 */
#include "records/params.hpp"

#include <array>

#include "records/value_fields.hpp"

namespace velnora {

using records::FieldKind;
using records::FieldRule;

namespace {

// Expects a pointer that read_fields has matched to a Text rule; an optional field's pointer may
// be null and must be tested first.
const std::string& text(const json::Value* field) { return field->get_ref<const std::string&>(); }

}  // namespace

Result<DownloadParams> DownloadParams::from_value(const json::Value& value) {
  static constexpr std::array<FieldRule, 3> kRules{{
      {"downloadId", FieldKind::Text},
      {"installDir", FieldKind::Text},
      {"productKey", FieldKind::Text, false},
  }};
  auto fields = records::read_fields(value, describe_expected(), kRules);
  if (!fields) return std::move(fields).error();
  DownloadParams params{text((*fields)[0]), text((*fields)[1]), std::nullopt};
  // Slot 2 is null when an object lacks productKey and for every accepted array, which leaves the
  // optional empty.
  if ((*fields)[2] != nullptr) params.productKey = text((*fields)[2]);
  return params;
}

Result<ChangeInstallParams> ChangeInstallParams::from_value(const json::Value& value) {
  static constexpr std::array<FieldRule, 2> kRules{{
      {"productKey", FieldKind::Text},
      {"newInstallPath", FieldKind::Text},
  }};
  auto fields = records::read_fields(value, describe_expected(), kRules);
  if (!fields) return std::move(fields).error();
  return ChangeInstallParams{text((*fields)[0]), text((*fields)[1])};
}

Result<DeleteParams> DeleteParams::from_value(const json::Value& value) {
  static constexpr std::array<FieldRule, 3> kRules{{
      {"product_key", FieldKind::Text},
      {"installPath", FieldKind::Text},
      {"delete_files", FieldKind::Boolean},
  }};
  auto fields = records::read_fields(value, describe_expected(), kRules);
  if (!fields) return std::move(fields).error();
  return DeleteParams{text((*fields)[0]), text((*fields)[1]), (*fields)[2]->get<bool>()};
}

}  // namespace velnora
