#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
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

// Where the parts of one installation report their ends, in the order they end.
// Room for every report is made at the start, so a part can always report, even
// when memory has run out.
class PartResults {
 public:
  explicit PartResults(std::size_t parts);
  void report(Status result) noexcept;  // at most `parts` times
  Status next();                        // waits for the next part to end

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Status> ended_;
  std::size_t taken_ = 0;
};

// What one part is handed; the shared items are shared by all parts of the call.
struct PartJob {
  std::shared_ptr<http::Client> client;
  std::string url;
  std::filesystem::path product_folder;
  std::shared_ptr<EventSink> app;
  std::string product_name;
  std::string download_id;
  std::string tag;
  std::shared_ptr<ProgressCounters> counters;
  std::size_t parts = 1;
  std::size_t memory_limit = std::size_t{64} << 20;
  // What every part of every installation holds in memory together.
  MemoryBudget* budget = &MemoryBudget::process();
  TaskRuntime* runtime = nullptr;
  std::shared_ptr<PartResults> results;
};

// Starts the parts of one installation, at most `at_once` of them transferring at a
// time: the others start in list order as transfers end, also after the flow has
// stopped waiting. Each part's transfer runs on the client's transfer thread and its
// unpacking on the run-time's blocking pool as soon as its body is whole. A part
// sends "download-progress" when its body has arrived and again when it ends, and
// reports its result (nothing, or the first error) to `job.results`. Returns at once.
void start_parts(std::vector<PartJob> jobs, std::size_t at_once);

// The "download-progress" payload.
json::OrderedValue progress_payload(double progress, const std::string& product_name,
                                    const std::string& download_id, const std::string& tag);

}  // namespace velnora
