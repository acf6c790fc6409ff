#include "download/download_part.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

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

void PartResults::report(Status result) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (remaining_ > 0) --remaining_;
    if (!result && failure_) failure_ = std::move(result);  // moves, never allocates
  }
  changed_.notify_all();
}

Status PartResults::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return remaining_ == 0 || !failure_; });
  return failure_;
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

// One part: the installation's shared items and which of its addresses is this part's.
struct PartJob {
  std::shared_ptr<const InstallationParts> parts;
  std::size_t index = 0;

  const std::string& url() const { return parts->urls[index]; }
};

void send_progress(const PartJob& job, double progress) noexcept {
  // Sent after the counters' locks are released; a failure to send is ignored. Built
  // here, as it is sent, so no part holds a payload of its own.
  try {
    const InstallationParts& parts = *job.parts;
    parts.app->emit("download-progress",
                    progress_payload(progress, parts.product_name, parts.download_id, parts.tag));
  } catch (...) {
  }
}

// The last step of every part, whatever happened before it.
void end_part(const PartJob& job, Status result) noexcept {
  try {
    send_progress(job, job.parts->counters.count_extracted(job.parts->urls.size()));
  } catch (...) {
  }
  job.parts->results.report(std::move(result));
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

// The failure of a part whose step threw (call only inside a catch block): running out of
// memory says `when`; anything else stopped the task abnormally, its text after `before`.
Status part_failure(std::string_view when, std::string_view before = {}) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return out_of_memory(when);
  } catch (const std::exception& e) {
    return stopped_abnormally(e.what(), before);
  } catch (...) {
    return stopped_abnormally("", before);
  }
}

// A part's unpacking, with the body it reads, between its turns on the blocking pool.
struct Unpacking {
  std::shared_ptr<ArchiveBytes> bytes;
  std::shared_ptr<Extraction> extraction;
};

void unpack(const PartJob& job, Unpacking unpacking) noexcept;

// Hands the part's unpacking to the blocking pool; a failure to do so ends the part.
void unpack_on_pool(const PartJob& job, Unpacking unpacking) noexcept {
  try {
    job.parts->runtime->spawn_blocking(
        [job, unpacking = std::move(unpacking)]() mutable { unpack(job, std::move(unpacking)); });
  } catch (...) {
    end_part(job, part_failure("while unpacking"));
  }
}

// Unpacks on, on the blocking pool, until the part ends or waits for decoder room. It waits off
// the pool, whose threads the other parts need, and holding nothing: a body held in memory goes to
// an unnamed file in the product folder first.
void unpack(const PartJob& job, Unpacking unpacking) noexcept {
  Status result;
  try {
    Result<bool> done = unpacking.extraction->run();
    if (done && !*done) {
      const auto move_to_file = [&]() -> Result<int> {
        if (Status moved = unpacking.bytes->move_to_file(job.parts->product_folder); !moved)
          return moved.error();
        return unpacking.bytes->file();
      };
      result = unpacking.extraction->wait_for_room(
          move_to_file, [job, unpacking]() noexcept { unpack_on_pool(job, unpacking); });
      if (result) return;
    } else if (!done) {
      result = std::move(done).error();
    }
  } catch (...) {
    result = part_failure("while unpacking");
  }
  // The body is freed (or its file closed), and the budget given back, before the part ends.
  unpacking = {};
  end_part(job, std::move(result));
}

void body_arrived(const PartJob& job, std::shared_ptr<PartBody> body) {
  Result<ArchiveBytes> archive = body->finish();
  body.reset();
  if (!archive) {
    end_part(job, archive.error());
    return;
  }
  send_progress(job, job.parts->counters.count_downloaded(job.parts->urls.size()));

  Unpacking unpacking;
  unpacking.bytes = std::make_shared<ArchiveBytes>(std::move(*archive));
  const ExtractOptions options{.budget = job.parts->budget, .decoders = job.parts->decoders};
  // A part in a file is read from the file in small pieces.
  unpacking.extraction =
      unpacking.bytes->file() >= 0
          ? std::make_shared<Extraction>(unpacking.bytes->file(), unpacking.bytes->size(),
                                         job.parts->product_folder, options)
          : std::make_shared<Extraction>(unpacking.bytes->bytes(), job.parts->product_folder,
                                         options);
  job.parts->runtime->spawn_blocking(
      [job, unpacking = std::move(unpacking)]() mutable { unpack(job, std::move(unpacking)); });
}

void start_next(const std::shared_ptr<const InstallationParts>& parts) noexcept;

// Throws only before the transfer is handed to the client: then the part has not started.
void start_part(const PartJob& job) {
  if (job.parts->on_part_start) job.parts->on_part_start(job.index);
  std::fputs("Start Download\n", stdout);
  std::fflush(stdout);

  auto body = std::make_shared<PartBody>(job.parts->product_folder, job.parts->memory_limit,
                                         *job.parts->budget);
  job.parts->client->start(
      job.url(), body, /*only_success_body=*/true,
      [job, body](http::TransferOutcome outcome) mutable {
        // This transfer's place goes to the next part first, whatever becomes of this one.
        start_next(job.parts);
        // The flow waits for every part's report, so even a part that stops abnormally
        // (out of memory) must report. Each branch reports once, as its last step.
        try {
          if (outcome.error) {
            end_part(job, make_error(std::move(*outcome.error)));
          } else if (outcome.status < 200 || outcome.status > 299) {
            end_part(job, make_error("Failed to download " + job.url() + ": HTTP " +
                                     std::to_string(outcome.status) + " " +
                                     http::reason_phrase(outcome.status)));
          } else {
            body_arrived(job, std::move(body));
          }
        } catch (...) {
          job.parts->results.report(
              part_failure("while receiving the part", "Task failed to join: "));
        }
      });
}

// A transfer may start: the next part that has not started takes it. A part that cannot
// start (out of memory) ends failed at once and the next one is tried, so every part
// reports, whatever happens.
void start_next(const std::shared_ptr<const InstallationParts>& parts) noexcept {
  for (;;) {
    const std::size_t index = parts->next_part.fetch_add(1);
    if (index >= parts->urls.size()) return;
    const PartJob job{parts, index};
    try {
      start_part(job);
      return;
    } catch (...) {
      end_part(job, part_failure("while starting the part"));
    }
  }
}

}  // namespace

void start_parts(const std::shared_ptr<const InstallationParts>& parts, std::size_t at_once) {
  const std::size_t count = parts->urls.size();
  for (std::size_t i = 0; i < std::min(std::max<std::size_t>(at_once, 1), count); ++i)
    start_next(parts);
}

}  // namespace velnora
