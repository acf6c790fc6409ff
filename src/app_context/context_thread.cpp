/*
 * Builds the application context on a separate thread with a fixed stack size, then hands it back
 * or ends the process. The job sits on the caller's stack and the thread reaches it by pointer, so
 * the join must come before the result is read and before the function returns.
 */
#include "app_context/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velnora::app {
namespace {

struct Job {
  const std::function<Result<AppContext>()>* build;
  std::optional<AppContext> context;
};

// A failed result and a thrown exception both leave `context` empty, which is all the caller
// checks.
void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    auto built = (*job->build)();
    if (built) job->context.emplace(std::move(*built));
  } catch (...) {
    // An allocation failure counts like any other failure of the build.
  }
  return nullptr;
}

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

AppContext build_on_context_thread(const std::function<Result<AppContext>()>& build) {
  Job job{&build, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  // These calls return their error number rather than setting errno.
  if (error == 0) error = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    stop("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) stop("the generated application context failed during its creation");
  return std::move(*job.context);
}

}  // namespace velnora::app
