#include "download/download_product.hpp"

namespace velnora {

// Placeholder until the installation flow lands.
Status download_product(EventSink&, InstallerContext&, const DownloadParams&, TaskRuntime&) {
  return make_error("Installing products is not available yet");
}

}  // namespace velnora
