#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/memory_budget.hpp"
#include "common/result.hpp"
#include "download/http_client.hpp"
#include "events/event_sink.hpp"
#include "records/params.hpp"

namespace velnora {

class InstallerContext;
class TaskRuntime;

// How installations reach the maker's servers.
struct DownloadSettings {
  // The download-information service (the build's VELNORA_DOWNLOAD_INFO_URL); the
  // product is named by the query parameter "productKey".
  std::string info_endpoint;
  http::ClientOptions client;
  // A part larger than this goes to an unnamed temporary file instead of memory...
  std::size_t part_memory_limit = std::size_t{64} << 20;
  // ...and so does one that would pass what all running parts may hold together.
  MemoryBudget* memory_budget = &MemoryBudget::process();
  // The dictionaries and windows of the entries unpacking at once, over all installations.
  MemoryBudget* decoder_allowance = &MemoryBudget::decoders();
  // Parts of one installation transferring at once; the others wait their turn.
  std::size_t parts_at_once = 64;
  // A longer download-information answer fails the call.
  std::size_t info_answer_limit = std::size_t{16} << 20;
  // Tests only: runs as each part starts (its index), before the part takes any memory;
  // what it throws stands for a failure to allocate there.
  std::function<void(std::size_t)> on_part_start;

  // What the application uses.
  static DownloadSettings built_in();
};

// Installs one product: fetches its download information, downloads and unpacks
// every part, copies the cover and records the product in the library. Blocks the
// calling task until the installation ends; events go to `app`.
//
// Parts still running when a failure ends the call go on to their end and keep
// sending events, so `app` must outlive them: the reference form is for a sink that
// lives as long as the application; prefer the shared form. `runtime` unpacks them
// and must outlive them too (the application's run-time lives as long as the process).
Status download_product(EventSink& app, InstallerContext& state, const DownloadParams& params,
                        TaskRuntime& runtime);
Status download_product(std::shared_ptr<EventSink> app, InstallerContext& state,
                        const DownloadParams& params, TaskRuntime& runtime,
                        const DownloadSettings& settings = DownloadSettings::built_in());

}  // namespace velnora
