// Unpacks parts one after another, then all at once on one thread each, into one product folder as
// the install flow does, and prints how much faster the parallel run is.
// Usage: zip-bench-parallel WORK_DIR PART.zip...
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "zip/extract.hpp"

namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the whole process (all threads), user and system.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto sec = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return sec(usage.ru_utime) + sec(usage.ru_stime);
}

bool check(const velnora::Status& st) {
  if (!st) std::fprintf(stderr, "extraction failed: %s\n", st.message().c_str());
  return st.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zip-bench-parallel WORK_DIR PART.zip...\n");
    return 2;
  }
  fs::path product = fs::path(argv[1]) / "product";
  std::vector<fs::path> parts(argv + 2, argv + argc);

  double best_sequential = 1e9, best_parallel = 1e9;
  double cpu_sequential = 0, cpu_parallel = 0;
  for (int round = 0; round < 3; ++round) {
    fs::remove_all(product);
    double cpu = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    for (const auto& part : parts)
      if (!check(velnora::extract_archive_file(part, product))) return 1;
    if (seconds_since(start) < best_sequential) {
      best_sequential = seconds_since(start);
      cpu_sequential = cpu_seconds() - cpu;
    }

    fs::remove_all(product);
    std::vector<velnora::Status> results(parts.size());
    cpu = cpu_seconds();
    start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < parts.size(); ++i)
        threads.emplace_back(
            [&, i] { results[i] = velnora::extract_archive_file(parts[i], product); });
    }
    if (seconds_since(start) < best_parallel) {
      best_parallel = seconds_since(start);
      cpu_parallel = cpu_seconds() - cpu;
    }
    for (const auto& st : results)
      if (!check(st)) return 1;
  }
  fs::remove_all(product);
  // Processor time shows whether the threads slowed each other down (it grows) or simply found no
  // free core on a busy machine (it stays, and the cores busy on average stay below the threads).
  std::printf("%zu parts one after another: %.3f s (processor %.3f s)\n", parts.size(),
              best_sequential, cpu_sequential);
  std::printf("%zu parts on %zu threads:     %.3f s (processor %.3f s, %.1f cores busy)\n",
              parts.size(), parts.size(), best_parallel, cpu_parallel,
              cpu_parallel / best_parallel);
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("machine load average: %.1f\n", load[0]);
  std::printf("scaling: %.2fx (goal: at least 2.8x for 4 parts on 4 cores)\n",
              best_sequential / best_parallel);
  // What the same work would scale to with a free core per thread: the extra processor time that
  // running together costs is all that is left.
  std::printf("scaling with a free core per thread: %.2fx\n",
              std::min<double>(parts.size(), parts.size() * cpu_sequential / cpu_parallel));
  return 0;
}
