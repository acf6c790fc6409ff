#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "json/json.hpp"

namespace velnora {

// The `params` of download_product.
struct DownloadParams {
  std::string downloadId;
  std::string installDir;
  // Names the product to install; optional, object form only.
  std::optional<std::string> productKey;

  static Result<DownloadParams> from_value(const json::Value& value);
};

// The `params` of change_install_path.
struct ChangeInstallParams {
  std::string productKey;
  std::string newInstallPath;

  static Result<ChangeInstallParams> from_value(const json::Value& value);
};

// The `params` of delete_installation.
struct DeleteParams {
  std::string product_key;
  std::string installPath;
  bool delete_files = false;

  static Result<DeleteParams> from_value(const json::Value& value);
};

}  // namespace velnora
