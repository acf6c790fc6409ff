#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora {

// The `params` of download_product.
struct DownloadParams {
  std::string downloadId;
  std::string installDir;
  // Names the product to install; optional, object form only.
  std::optional<std::string> productKey;

  // From an object (keys in byte order) or an array of the two texts; errors carry the
  // reader's message, e.g. "missing field `installDir`".
  static Result<DownloadParams> from_value(const json::Value& value);
  // The record's name in messages.
  static constexpr std::string_view describe_expected() { return "struct DownloadParams"; }

  bool operator==(const DownloadParams&) const = default;
};

// The `params` of change_install_path.
struct ChangeInstallParams {
  std::string productKey;
  std::string newInstallPath;

  static Result<ChangeInstallParams> from_value(const json::Value& value);
  static constexpr std::string_view describe_expected() { return "struct ChangeInstallParams"; }

  bool operator==(const ChangeInstallParams&) const = default;
};

// The `params` of delete_installation.
struct DeleteParams {
  std::string product_key;
  std::string installPath;
  bool delete_files = false;

  static Result<DeleteParams> from_value(const json::Value& value);
  static constexpr std::string_view describe_expected() { return "struct DeleteParams"; }

  bool operator==(const DeleteParams&) const = default;
};

}  // namespace velnora
