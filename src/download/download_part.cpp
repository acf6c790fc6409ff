#include "download/download_part.hpp"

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

void PartResults::report(Status result) {
  {
    std::lock_guard lock(mutex_);
    ended_.push_back(std::move(result));
  }
  changed_.notify_one();
}

Status PartResults::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !ended_.empty(); });
  Status result = std::move(ended_.front());
  ended_.pop_front();
  return result;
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

Status unpack(const ArchiveBytes& archive, const std::filesystem::path& folder) {
  // A part in a file is read from the file in small pieces, never through its mapping, whose
  // read pages would stay resident.
  if (archive.file() >= 0)
    return extract_archive_file(archive.file(), archive.bytes().size(), folder);
  return extract_archive(archive.bytes(), folder);
}

void body_arrived(PartJob job, std::shared_ptr<PartBody> body) {
  Result<ArchiveBytes> archive = body->finish();
  body.reset();
  if (!archive) {
    end_part(job, archive.error());
    return;
  }
  send_progress(job, job.counters->count_downloaded(job.parts));

  // The body moves into the job and is freed (or unmapped) when unpacking ends.
  auto bytes = std::make_shared<ArchiveBytes>(std::move(*archive));
  TaskRuntime* runtime = job.runtime;
  runtime->spawn_blocking([job = std::move(job), bytes]() mutable {
    Status result;
    try {
      result = unpack(*bytes, job.product_folder);
    } catch (const std::exception& e) {
      result = make_error(std::string("the task stopped abnormally: ") + e.what());
    } catch (...) {
      result = make_error("the task stopped abnormally");
    }
    bytes.reset();
    end_part(job, std::move(result));
  });
}

}  // namespace

void start_part(PartJob job) {
  std::fputs("Start Download\n", stdout);
  std::fflush(stdout);

  auto body = std::make_shared<PartBody>(job.product_folder, job.memory_limit);
  std::shared_ptr<http::Client> client = job.client;
  const std::string url = job.url;
  client->start(
      url, body, /*only_success_body=*/true,
      [job = std::move(job), body](http::TransferOutcome outcome) mutable {
        // The flow waits for every part's report, so even a part that stops
        // abnormally (out of memory) must report.
        std::shared_ptr<PartResults> results = job.results;
        try {
          if (outcome.error) {
            end_part(job, make_error(std::move(*outcome.error)));
          } else if (outcome.status < 200 || outcome.status > 299) {
            end_part(job, make_error("Failed to download " + job.url + ": HTTP " +
                                     std::to_string(outcome.status) + " " +
                                     http::reason_phrase(outcome.status)));
          } else {
            body_arrived(std::move(job), std::move(body));
          }
        } catch (const std::exception& e) {
          results->report(make_error(
              std::string("Task failed to join: the task stopped abnormally: ") + e.what()));
        }
      });
}

}  // namespace velnora
