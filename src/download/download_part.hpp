#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/memory_budget.hpp"
#include "common/result.hpp"
#include "download/http_client.hpp"
#include "events/event_sink.hpp"

namespace velnora {

class TaskRuntime;

// The two progress counters of one installation, each behind its own lock. Every
// update takes `downloaded` first, then `extracted`.
class ProgressCounters {
 public:
  // Add 1 to one counter and answer (d + e) / (2 n) * 100 from the values after it.
  double count_downloaded(std::size_t parts);
  double count_extracted(std::size_t parts);

 private:
  double count(bool downloaded, std::size_t parts);
  std::mutex downloaded_lock_;
  std::size_t downloaded_ = 0;
  std::mutex extracted_lock_;
  std::size_t extracted_ = 0;
};

// Where the parts of one installation report their ends. Only the first failure is
// kept and the others are counted, so reporting never allocates (a part can always
// report, even when memory has run out) and nothing grows with the number of parts.
class PartResults {
 public:
  explicit PartResults(std::size_t parts) : remaining_(parts) {}
  void report(Status result) noexcept;  // once per part
  // Waits until every part has ended well (nothing) or one has failed: the first
  // failure in the order the parts end.
  Status wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t remaining_;
  Status failure_;
};

// What every part of one installation is handed, made once and shared by all of them,
// so that what an installation holds does not grow with its number of parts.
struct InstallationParts {
  std::shared_ptr<http::Client> client;
  std::vector<std::string> urls;
  std::filesystem::path product_folder;
  std::shared_ptr<EventSink> app;
  std::string product_name;
  std::string download_id;
  std::string tag;
  std::size_t memory_limit = std::size_t{64} << 20;
  // What every part of every installation holds in memory together: bodies and whole-entry
  // buffers in `budget`, decoders' dictionaries and windows in `decoders`.
  MemoryBudget* budget = &MemoryBudget::process();
  MemoryBudget* decoders = &MemoryBudget::decoders();
  TaskRuntime* runtime = nullptr;
  // Tests only: runs as each part starts (its index), before the part takes any memory;
  // what it throws stands for a failure to allocate there.
  std::function<void(std::size_t)> on_part_start;
  // All three synchronise themselves.
  mutable ProgressCounters counters;
  mutable PartResults results{urls.size()};
  // The next part to start: parts start in list order as transfers end.
  mutable std::atomic<std::size_t> next_part{0};

  explicit InstallationParts(std::vector<std::string> part_urls) : urls(std::move(part_urls)) {}
};

// Starts the parts of one installation, at most `at_once` of them transferring at a
// time: the others start in list order as transfers end, also after the flow has
// stopped waiting. Each part's transfer runs on the client's transfer thread and its
// unpacking on the run-time's blocking pool as soon as its body is whole. A part
// sends "download-progress" when its body has arrived and again when it ends, and
// reports its result (nothing, or the first error) to `parts->results`; a part that
// cannot even start reports that. Returns at once.
void start_parts(const std::shared_ptr<const InstallationParts>& parts, std::size_t at_once);

// The "download-progress" payload.
json::OrderedValue progress_payload(double progress, const std::string& product_name,
                                    const std::string& download_id, const std::string& tag);

}  // namespace velnora
