#include "download/download_part.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "download/part_body.hpp"
#include "runtime/task_runtime.hpp"
#include "zip/extract.hpp"

namespace velnora {

double ProgressCounters::count(bool downloaded, std::size_t parts) {
  // Always in this order, so two updates can never wait on each other.
  std::lock_guard first(downloaded_lock_);
  std::lock_guard second(extracted_lock_);
  (downloaded ? downloaded_ : extracted_) += 1;
  return (static_cast<double>(downloaded_) + static_cast<double>(extracted_)) /
         (2.0 * static_cast<double>(parts)) * 100.0;
}

double ProgressCounters::count_downloaded(std::size_t parts) { return count(true, parts); }
double ProgressCounters::count_extracted(std::size_t parts) { return count(false, parts); }

PartResults::PartResults(std::size_t parts) { ended_.reserve(parts); }

void PartResults::report(Status result) noexcept {
  {
    std::lock_guard lock(mutex_);
    ended_.push_back(std::move(result));  // never allocates: room was made up front
  }
  changed_.notify_one();
}

Status PartResults::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return taken_ < ended_.size(); });
  return std::move(ended_[taken_++]);
}

json::OrderedValue progress_payload(double progress, const std::string& product_name,
                                    const std::string& download_id, const std::string& tag) {
  // Keys in ascending byte order, as the page receives every payload.
  json::OrderedValue payload;
  payload["id"] = download_id;
  payload["product_name"] = product_name;
  payload["progress"] = progress;
  payload["status"] = 200;
  payload["statusMessage"] = "Installing...";
  payload["tag"] = tag;
  return payload;
}

namespace {

void send_progress(const PartJob& job, double progress) {
  // Sent after the counters' locks are released; a failure to send is ignored.
  try {
    job.app->emit("download-progress",
                  progress_payload(progress, job.product_name, job.download_id, job.tag));
  } catch (...) {
  }
}

// The last step of every part, whatever happened before it.
void end_part(const PartJob& job, Status result) {
  send_progress(job, job.counters->count_extracted(job.parts));
  job.results->report(std::move(result));
}

// Whole-entry decode buffers come from `budget`, the one that also holds the bodies, so a
// single allowance bounds the whole installation.
Status unpack(const ArchiveBytes& archive, const std::filesystem::path& folder,
              MemoryBudget& budget) {
  const ExtractOptions options{.budget = &budget};
  // A part in a file is read from the file in small pieces.
  if (archive.file() >= 0)
    return extract_archive_file(archive.file(), archive.size(), folder, options);
  return extract_archive(archive.bytes(), folder, options);
}

// Error texts made where memory has run out: when even the text cannot be made, the
// short fallback needs no allocation.
Status out_of_memory(std::string_view what) noexcept {
  try {
    return make_error("out of memory " + std::string(what));
  } catch (...) {
    return make_error("out of memory");
  }
}

Status stopped_abnormally(std::string_view what, std::string_view before = {}) noexcept {
  try {
    std::string text = std::string(before) + "the task stopped abnormally";
    if (!what.empty()) text += ": " + std::string(what);
    return make_error(std::move(text));
  } catch (...) {
    return make_error("out of memory");
  }
}

void body_arrived(PartJob job, std::shared_ptr<PartBody> body) {
  Result<ArchiveBytes> archive = body->finish();
  body.reset();
  if (!archive) {
    end_part(job, archive.error());
    return;
  }
  send_progress(job, job.counters->count_downloaded(job.parts));

  // The body moves into the job and is freed (or its file closed) when unpacking ends.
  auto bytes = std::make_shared<ArchiveBytes>(std::move(*archive));
  TaskRuntime* runtime = job.runtime;
  runtime->spawn_blocking([job = std::move(job), bytes]() mutable {
    Status result;
    try {
      result = unpack(*bytes, job.product_folder, *job.budget);
    } catch (const std::bad_alloc&) {
      result = out_of_memory("while unpacking");
    } catch (const std::exception& e) {
      result = stopped_abnormally(e.what());
    } catch (...) {
      result = stopped_abnormally("");
    }
    bytes.reset();
    end_part(job, std::move(result));
  });
}

}  // namespace

namespace {

// The parts of one installation waiting for a transfer to end before they start.
class TransferQueue : public std::enable_shared_from_this<TransferQueue> {
 public:
  explicit TransferQueue(std::deque<PartJob> waiting) : waiting_(std::move(waiting)) {}
  // One transfer has ended: the next waiting part takes its place.
  void transfer_ended();

 private:
  std::mutex mutex_;
  std::deque<PartJob> waiting_;
};

void start_part(PartJob job, std::shared_ptr<TransferQueue> queue) {
  std::fputs("Start Download\n", stdout);
  std::fflush(stdout);

  auto body = std::make_shared<PartBody>(job.product_folder, job.memory_limit, *job.budget);
  std::shared_ptr<http::Client> client = job.client;
  const std::string url = job.url;
  client->start(url, body, /*only_success_body=*/true,
                [job = std::move(job), body, queue](http::TransferOutcome outcome) mutable {
                  // The flow waits for every part's report, so even a part that stops
                  // abnormally (out of memory) must report.
                  std::shared_ptr<PartResults> results = job.results;
                  try {
                    if (queue) queue->transfer_ended();
                    if (outcome.error) {
                      end_part(job, make_error(std::move(*outcome.error)));
                    } else if (outcome.status < 200 || outcome.status > 299) {
                      end_part(job, make_error("Failed to download " + job.url + ": HTTP " +
                                               std::to_string(outcome.status) + " " +
                                               http::reason_phrase(outcome.status)));
                    } else {
                      body_arrived(std::move(job), std::move(body));
                    }
                  } catch (const std::bad_alloc&) {
                    results->report(out_of_memory("while receiving the part"));
                  } catch (const std::exception& e) {
                    results->report(stopped_abnormally(e.what(), "Task failed to join: "));
                  }
                });
}

void TransferQueue::transfer_ended() {
  std::optional<PartJob> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    next.emplace(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  start_part(std::move(*next), shared_from_this());
}

}  // namespace

void start_parts(std::vector<PartJob> jobs, std::size_t at_once) {
  at_once = std::max<std::size_t>(at_once, 1);
  std::deque<PartJob> waiting;
  for (std::size_t i = at_once; i < jobs.size(); ++i) waiting.push_back(std::move(jobs[i]));
  auto queue = waiting.empty() ? nullptr : std::make_shared<TransferQueue>(std::move(waiting));
  for (std::size_t i = 0; i < std::min(at_once, jobs.size()); ++i)
    start_part(std::move(jobs[i]), queue);
}

}  // namespace velnora
