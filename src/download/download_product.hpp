#pragma once

#include "common/result.hpp"
#include "events/event_sink.hpp"
#include "records/params.hpp"

namespace velnora {

class InstallerContext;
class TaskRuntime;

// Installs one product: fetches its download information, downloads and unpacks
// every part, copies the cover and records the product in the library. Blocks the
// calling task until the installation ends; events go to `app`.
Status download_product(EventSink& app, InstallerContext& state, const DownloadParams& params,
                        TaskRuntime& runtime);

}  // namespace velnora
