// Decodes the embedded script bundle with the table's own decoder and, on the same bytes,
// with the brotli command-line decoder; prints both times and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "app_context/app_context.hpp"

// Compares two ways of decoding the largest .js asset: in this process through assets::get_asset,
// and by running the brotli command on a temporary file with the same compressed bytes. The
// command also pays for starting a process, so each round runs it a second time on an empty
// stream, and the median of those runs is subtracted. A failed decode, a changed size or a failed
// command ends the benchmark with status 1 instead of giving a ratio.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// An odd number, so the median is a measured middle value: index 10 of 0 to 20.
constexpr int kRounds = 21;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs "brotli -d -c FILE" with its output thrown away; the seconds it took.
double run_brotli(const std::string& file) {
  // posix_spawnp takes pointers to non-const char, so the arguments live in writable strings.
  std::string program = "brotli", d = "-d", c = "-c", path = file;
  char* argv[] = {program.data(), d.data(), c.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  // The order matters: there is a process to wait for only after a successful spawn, and `status`
  // means something only after a successful wait.
  const bool ok = posix_spawnp(&pid, "brotli", &actions, nullptr, argv, environ) == 0 &&
                  waitpid(pid, &status, 0) >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const double took = seconds_since(start);
  posix_spawn_file_actions_destroy(&actions);
  // No real duration is negative, so -1 can stand for failure; main tests for it before using the
  // times.
  return ok ? took : -1;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before brotli opens it.
void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Takes a copy, because sorting reorders it. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  using namespace velnora;
  const auto& table = app::generated::embedded_asset_table();
  // The script bundle: the largest script of the page.
  const assets::AssetEntry* bundle = nullptr;
  for (const auto& entry : assets::iter_assets(table))
    if (entry.key.ends_with(".js") &&
        (!bundle || entry.compressed.size() > bundle->compressed.size()))
      bundle = &entry;
  if (!bundle) {
    std::fprintf(stderr, "no script in the embedded table\n");
    return 1;
  }
  // An untimed decode, whose size each timed one has to match.
  const std::size_t plain_size = assets::get_asset(table, bundle->key)->size();

  // The command's own start-up is measured on an empty stream and taken off its times.
  const auto folder = std::filesystem::temp_directory_path();
  // The process id keeps two benchmarks running at once from sharing files.
  const auto stream = folder / ("velnora-bundle-" + std::to_string(getpid()) + ".br");
  const auto empty = folder / ("velnora-empty-" + std::to_string(getpid()) + ".br");
  write_file(stream, bundle->compressed);
  const unsigned char empty_stream[] = {0x06};  // a brotli stream of no bytes
  write_file(empty, empty_stream);

  std::vector<double> ours, cli, startup;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto plain = assets::get_asset(table, bundle->key);
    ours.push_back(seconds_since(start));
    if (!plain || plain->size() != plain_size) return 1;
    // The three measurements alternate within a round, so a slow spell of the machine touches all
    // of them rather than one series.
    cli.push_back(run_brotli(stream.string()));
    startup.push_back(run_brotli(empty.string()));
    if (cli.back() < 0 || startup.back() < 0) {
      std::fprintf(stderr, "the brotli command failed\n");
      return 1;
    }
  }
  std::filesystem::remove(stream);
  std::filesystem::remove(empty);

  const double table_ms = median(ours) * 1e3;
  // Noise could make the start-up median the larger one; the floor of one microsecond keeps the
  // result above zero. Runs of 14 ms with a start-up of 4 ms count as 10 ms.
  const double cli_ms = std::max(median(cli) - median(startup), 1e-6) * 1e3;
  std::printf("script bundle %.*s: %zu bytes plain, %zu compressed; medians of %d rounds\n",
              static_cast<int>(bundle->key.size()), bundle->key.data(), plain_size,
              bundle->compressed.size(), kRounds);
  std::printf("  table decoder:  %8.2f ms per decode\n", table_ms);
  std::printf("  brotli command: %8.2f ms per decode (%.2f ms run less %.2f ms start-up)\n", cli_ms,
              median(cli) * 1e3, median(startup) * 1e3);
  std::printf("ratio (brotli command time / table decoder time): %.2f\n", cli_ms / table_ms);
  return 0;
}
