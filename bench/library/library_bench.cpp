// The product library at 1,000, 10,000 and 100,000 products: load, get_library and
// one change, each timed per operation, side by side with a baseline (writing the
// same number of bytes to a file and flushing it to disk, the floor of a change).
// Growth is the time at one size over the time at the size before (10x the
// products): about 10 means linear.
//
// Usage: bench_library [ROUNDS]   (best of ROUNDS, default 5)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer_context/installer_context.hpp"
#include "lib/library_commands.hpp"

namespace {

namespace fs = std::filesystem;
using velnora::InstallerContext;
using velnora::Settings;

// Best of `rounds` runs, in milliseconds.
double best_ms(int rounds, const std::function<void()>& run) {
  // Larger than any real time, so the first round always replaces it. With no rounds it would be
  // returned as it is; main passes at least 1.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Ends the whole benchmark on the first failure, so the time of a failed operation never reaches
// the table.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_library: %s\n", what.c_str());
    std::exit(1);
  }
}

// A library of `count` products of typical field lengths, through the file.
void fill(const velnora::ConfigLocation& location, std::size_t count) {
  Settings settings;
  for (std::size_t i = 0; i < count; ++i) {
    // Keys run from velnora-product-0 to count - 1. main changes number 7, so it has to exist at
    // each size.
    std::string key = "velnora-product-" + std::to_string(i);
    settings.product_library.emplace(
        key, velnora::InstalledProduct{
                 "/home/user/Audio/Velnora/Product Name " + std::to_string(i),
                 "Product Name " + std::to_string(i), key,
                 "/home/user/Velnora/tmp/Product Name " + std::to_string(i) + ".jpg", "sdk",
                 "1.25 GB", "24-bit / 48 kHz WAV, 1,250 samples",
                 "A sound design kit with drums, textures and one-shots.", "2024-05-01"});
  }
  auto path = location.config_path().value();
  // O_TRUNC drops the library of the size before, which was written to the same path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0 && Settings::save(fd, settings).ok(), "cannot write the library");
  ::close(fd);
}

double baseline_write_ms(int rounds, const fs::path& folder, std::size_t bytes) {
  // Built outside the timed function, so the baseline covers only open, write, fsync and close.
  std::string content(bytes, 'x');
  auto path = folder / "baseline.bin";
  return best_ms(rounds, [&] {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as a failure. Without fsync the time could be that of copying into the
    // page cache, not of reaching the disk.
    check(fd >= 0 && ::write(fd, content.data(), content.size()) == ssize_t(content.size()) &&
              ::fsync(fd) == 0,
          "baseline write failed");
    ::close(fd);
  });
}

// One line of the table, with times in milliseconds. The times are separate double fields so that
// growth below can pick one through a pointer to member.
struct Row {
  std::size_t products;
  double load, get_library, change, baseline;
  std::size_t file_bytes;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and max turns that into one round.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::string pattern = (fs::temp_directory_path() / "velnora-bench-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
  fs::path folder = pattern;
  auto location = velnora::ConfigLocation::in_folder(folder);

  std::vector<Row> rows;
  for (std::size_t products : {1000u, 10000u, 100000u}) {
    fill(location, products);
    // The size is read before anything is changed, so the baseline writes as many bytes as the
    // freshly filled library has.
    Row row{products, 0, 0, 0, 0, fs::file_size(folder / "config.json")};
    row.load = best_ms(rounds, [&] { check(Settings::load(location).ok(), "load failed"); });
    // Loaded once outside the timing; get_library and the change below both work on this context.
    InstallerContext context(Settings::load(location).value(), location);
    row.get_library =
        best_ms(rounds, [&] { check(velnora::get_library(context).ok(), "get_library failed"); });
    int flip = 0;
    // The lock is taken and released inside the timed function, so both are part of the cost of a
    // change. The counter makes each round store a different path: /moved/0, then /moved/1.
    row.change = best_ms(rounds, [&] {
      auto lock = context.lock();
      check(
          lock.ok() &&
              lock->set_install_path("velnora-product-7", "/moved/" + std::to_string(flip++)).ok(),
          "change failed");
    });
    row.baseline = baseline_write_ms(rounds, folder, row.file_bytes);
    rows.push_back(row);
  }
  fs::remove_all(folder);

  std::printf("library benchmark, best of %d (ms; growth = time / time at 10x fewer products)\n\n",
              rounds);
  std::printf("%9s %9s | %9s %6s | %11s %6s | %9s %6s | %13s %11s\n", "products", "file KiB",
              "load", "growth", "get_library", "growth", "change", "growth", "baseline write",
              "change/base");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // Compares with the row before, so the sizes have to stay in ascending steps of ten. The first
    // row has none before it and shows "-". The text is cut, not rounded: 12.345678 becomes
    // "12.34".
    auto growth = [&](double Row::*field) {
      return i == 0 ? std::string("-")
                    : std::to_string(r.*field / (rows[i - 1].*field)).substr(0, 5);
    };
    std::printf("%9zu %9zu | %9.2f %6s | %11.2f %6s | %9.2f %6s | %13.2f %11.2f\n", r.products,
                r.file_bytes / 1024, r.load, growth(&Row::load).c_str(), r.get_library,
                growth(&Row::get_library).c_str(), r.change, growth(&Row::change).c_str(),
                r.baseline, r.change / r.baseline);
  }
  return 0;
}
