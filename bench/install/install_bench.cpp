// Whole installs from the maker service, against `curl --parallel` plus `unzip` of the
// same parts from the same service. Prints the time ratio and the install's peak
// resident memory.
//
//   bench/run.sh install-whole   one product of 4 parts of 100 MB
//                                (velnora-bench-install --service PATH [--parts N] [--part-mb M]
//                                 [--entry-mb E | --files F])
//   bench/run.sh install-many    products of many shapes, one row each
//                                (velnora-bench-install --service PATH --many)
//
// `velnora-bench-install --install INFO CA FOLDER APP [KEY]` is one installation without a
// window: the product KEY ("bench" if not given) from the download information at INFO.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "download/download_product.hpp"
#include "download/install_steps.hpp"
#include "installer_context/installer_context.hpp"
#include "runtime/task_runtime.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

// Times whole product installs against a shell pipeline of curl and unzip. The parent process
// builds zip parts in a temporary folder, starts the service on them and then runs the baseline
// and the install in turn as child processes, so that time and peak memory are collected the same
// way for both. The installing child is this same program started with --install, which is why
// main looks for that mode before it reads any option. The service has to be up before either side
// runs, because the port and CA file it prints go into both command lines.
class NoEvents final : public velnora::EventSink {
 public:
  void emit(std::string_view, const velnora::json::OrderedValue&) override {}
};

// The child that installs: one download_product call, nothing else.
int run_install(const std::string& info_url, const std::string& ca_file,
                const std::string& install_dir, const std::string& app_dir,
                const std::string& product_key) {
  const auto location = velnora::ConfigLocation::in_folder(app_dir);
  auto settings = velnora::Settings::load_or_create(location);
  if (!settings) {
    std::cerr << settings.message() << "\n";
    return 1;
  }
  // The settings are moved into the context, so `settings` must not be read after this line.
  velnora::InstallerContext context(std::move(*settings), location);
  velnora::TaskRuntime runtime;
  velnora::DownloadSettings download;
  download.info_endpoint = info_url;
  // The CA file the service printed at its start; the baseline gives the same file to curl with
  // --cacert.
  download.client.test_trust_anchors_file = ca_file;
  velnora::DownloadParams params;
  params.downloadId = "bench";
  params.installDir = install_dir;
  params.productKey = product_key;
  // stdout carries the parts' "Start Download" lines; keep the report clean.
  std::freopen("/dev/null", "w", stdout);
  velnora::Status result =
      velnora::download_product(std::make_shared<NoEvents>(), context, params, runtime, download);
  if (!result) {
    // stdout points at /dev/null by now, so the reason for a failure goes to stderr. The status 1
    // reaches measure through run_child.
    std::cerr << result.message() << "\n";
    return 1;
  }
  return 0;
}

// Sample data that compresses like recorded audio: 16-bit stereo tones with noise.
std::string pcm_like(std::size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  // The noise depends on the seed alone, so each run of the benchmark makes the same bytes.
  // Unsigned arithmetic wraps around here, which is well defined.
  std::uint32_t state = seed * 2654435761u + 1;
  double phase_a = 0, phase_b = 0;
  // Two bytes are written per step. With an odd length the last byte keeps the zero it was created
  // with.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    state = state * 1664525u + 1013904223u;
    // The top 12 bits of the state give 0 to 4095, moved down to -2048 to 2047.
    const double noise = static_cast<double>(static_cast<int>(state >> 20) - 2048);
    phase_a += 0.0261 + 0.00001 * (seed % 7);
    phase_b += 0.0037;
    // The sum stays within 9000 + 4000 + 2048 = 15048 either way, so the cast to 16 bits below
    // cannot overflow.
    const double sample = 9000 * std::sin(phase_a) + 4000 * std::sin(phase_b) + noise;
    const auto value = static_cast<std::int16_t>(sample);
    data[i] = static_cast<char>(value & 0xFF);
    data[i + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
  return data;
}

// The shape of one product: its parts and the size of the entries in them.
struct Shape {
  std::string label;
  int parts = 4;
  // Sizes are before compression and decimal: 100 MB is 100,000,000 bytes.
  std::size_t part_bytes = 100'000'000;
  // The largest size of one entry; the last entry of a part takes what is left. Must be above 0,
  // as make_part counts a part down by it.
  std::size_t entry_bytes = 10'000'000;
};

// Writes part p as part-(p+1).zip: p counts from 0, while names and URLs count from 1. The entries
// lie under a "Part N/" folder of their own, so parts unpacked into the same product folder do not
// overwrite each other.
fs::path make_part(const fs::path& folder, const Shape& shape, int p) {
  velnora::maker::ZipWriter writer;
  const std::string top = "Part " + std::to_string(p + 1) + "/";
  writer.add_folder(top);
  // Many small files go into folders of 500, as sample packs keep them.
  const bool small = shape.entry_bytes < 1'000'000;
  std::size_t left = shape.part_bytes;
  // Entries are cut until the part is used up. A 50 MB part with 30 MB entries gets one of 30 MB
  // and one of 20 MB.
  for (std::size_t f = 0; left > 0; ++f) {
    const std::size_t size = std::min(left, shape.entry_bytes);
    left -= size;
    // f counts from 0 and the name from 1, so group-0 ends with sample-500 and group-1 starts with
    // sample-501. A part of 20,000 files fills group-0 to group-39.
    const std::string name = top + (small ? "group-" + std::to_string(f / 500) + "/" : "") +
                             "sample-" + std::to_string(f + 1) + ".wav";
    // The seeds of different parts stay apart as long as a part has at most 100,000 entries.
    if (!writer.add_file(name, pcm_like(size, static_cast<unsigned>(p * 100'000 + f))))
      throw std::runtime_error("cannot compress the corpus");
  }
  if (!writer.add_file(top + "README.txt",
                       "Velnora sample pack, part " + std::to_string(p + 1) + "\n"))
    throw std::runtime_error("cannot compress the corpus");
  const fs::path file = folder / ("part-" + std::to_string(p + 1) + ".zip");
  std::ofstream(file, std::ios::binary) << writer.finish();
  return file;
}

// Parts are made four at a time: the corpus of the larger shapes takes a while.
std::vector<fs::path> make_parts(const fs::path& folder, const Shape& shape) {
  // Sized before the threads start: each thread writes only the slots it claimed, so no lock is
  // needed and the order follows the part number, not the order of finishing.
  std::vector<fs::path> files(static_cast<std::size_t>(shape.parts));
  std::atomic<int> next{0};
  std::vector<std::thread> makers;
  for (int t = 0; t < std::min(4, shape.parts); ++t)
    makers.emplace_back([&] {
      // The atomic increment hands each part to exactly one thread. A thread stops at the first
      // number past the end, so 4 parts on 4 threads leave `next` at 8.
      for (int p; (p = next++) < shape.parts;) files[p] = make_part(folder, shape, p);
    });
  for (auto& maker : makers) maker.join();
  return files;
}

// What one child process used. A status of -1 means it did not exit by itself, for example because
// a signal ended it.
struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs args[0] to its end and measures it. execv does not search PATH, so args[0] has to be a path
// to the program.
Run run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from `args`, which outlives the call. The list is built before the fork,
  // leaving the child nothing to do but execv.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice. 127 is the shell's status for a command that could not be run.
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  // wait4 also returns the resource use of this one child; getrusage with RUSAGE_CHILDREN would
  // give the highest peak of all children so far.
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Linux gives ru_maxrss in KiB.
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A running service. The port stays 0 until the service has printed one, which start_service takes
// as the sign of success.
struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string ca_file;
};

// Starts the service with its stdout on a pipe and returns once it has printed its "info " line.
// The caller has to stop and reap the process.
Service start_service(const std::string& program, const fs::path& folder,
                      const std::vector<fs::path>& parts) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // "bench" is the key used in the curl URLs and, by default, by the --install mode. "Bench" is
  // the folder name under which measure looks for the installed files.
  std::vector<std::string> args = {program,     "--folder", (folder / "ca").string(),
                                   "--product", "bench",    "Bench"};
  for (const fs::path& part : parts) args.push_back(part.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Service service;
  service.pid = fork();
  if (service.pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the write end has to go: while it is open, a service that dies early
  // would never bring fgets to the end of the file.
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  char line[4096];
  while (fgets(line, sizeof line, out)) {
    std::string text(line);
    if (text.rfind("port ", 0) == 0) service.port = std::stoi(text.substr(5));
    // Cuts the 3 characters of "ca " and the newline at the end: "ca /x\n" has 6 characters, so 2
    // are taken, "/x".
    if (text.rfind("ca ", 0) == 0) service.ca_file = text.substr(3, text.size() - 4);
    // Reading stops here, so the port and the CA file must be printed before this line.
    if (text.rfind("info ", 0) == 0) break;
  }
  fclose(out);
  if (service.port == 0) throw std::runtime_error("the maker service did not start");
  return service;
}

// Makes one shell word of any text. A single quote closes the quoting, is added escaped, and opens
// it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The times start at 1e9 seconds so that the first round replaces them; the peak starts at 0
// because it is raised to a maximum.
struct Measured {
  std::string label;
  Run ours{1e9, 0, 0};
  Run theirs{1e9, 0, 0};
  bool same_size = true;
};

// Installs `shape` `rounds` times beside the baseline; the best times, the highest peak.
Measured measure(const std::string& service_program, const Shape& shape, int rounds) {
  std::string pattern = (fs::temp_directory_path() / "velnora-bench-XXXXXX").string();
  // mkdtemp puts the final name over the X's in place, so it needs a writable string.
  const fs::path work = mkdtemp(pattern.data());
  std::cerr << "making " << shape.parts << " parts of " << shape.part_bytes / 1'000'000 << " MB in "
            << work << "\n";
  const std::vector<fs::path> files = make_parts(work, shape);
  const Service service = start_service(service_program, work, files);
  const std::string base = "https://127.0.0.1:" + std::to_string(service.port);
  // The full path of this program, since argv[0] may be a bare name that execv would not find.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Child processes inherit this, which keeps a configured proxy out of requests to the local
  // service.
  setenv("NO_PROXY", "127.0.0.1", 1);

  std::string fetch =
      "cd " + quoted((work / "theirs").string()) +
      " && curl --no-progress-meter --show-error --fail --parallel --parallel-max 50 --cacert " +
      quoted(service.ca_file);
  std::string unpack;
  for (int p = 1; p <= shape.parts; ++p) {
    fetch += " -o part-" + std::to_string(p) + ".zip " + base + "/parts/bench/" +
             std::to_string(p) + ".zip";
    // Each unzip runs in the background, and the `wait` that ends the command keeps the shell, and
    // so the clock, running until they are all done.
    unpack += " (unzip -q -o part-" + std::to_string(p) + ".zip -d Bench) &";
  }
  // The folder is made first: unzips starting together would race to make it.
  const std::string baseline = fetch + " && mkdir -p Bench && {" + unpack + " wait; }";

  Measured measured;
  measured.label = shape.label;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(work / "theirs");
    fs::create_directories(work / "theirs");
    Run b = run_child({"/bin/sh", "-c", baseline});
    if (b.status != 0) std::cerr << "baseline failed\n";
    if (b.seconds < measured.theirs.seconds) measured.theirs = b;
    // The baseline's files are not needed once measured; room for ours.
    auto theirs_size = velnora::dir_size(work / "theirs" / "Bench");
    fs::remove_all(work / "theirs" / "Bench");

    fs::remove_all(work / "ours");
    // With the application folder gone too, each install starts by creating its settings again.
    fs::remove_all(work / "app");
    fs::create_directories(work / "app");
    Run o = run_child({self, "--install", base + "/info", service.ca_file, (work / "ours").string(),
                       (work / "app").string()});
    if (o.status != 0) std::cerr << "install failed\n";
    // Fields are merged one by one: rounds of 9.0 s with 200 MiB and 8.5 s with 180 MiB are
    // reported as 8.5 s and 200 MiB, and a failure in one round is not hidden by a good one.
    if (o.seconds < measured.ours.seconds) measured.ours.seconds = o.seconds;
    measured.ours.peak_kib = std::max(measured.ours.peak_kib, o.peak_kib);
    if (o.status != 0) measured.ours.status = o.status;
    auto ours_size = velnora::dir_size(work / "ours" / "Bench");
    // A size that could not be read counts as a difference.
    if (!ours_size || !theirs_size || *ours_size != *theirs_size) measured.same_size = false;
    fs::remove_all(work / "ours");
  }
  kill(service.pid, SIGTERM);
  // The service is reaped before its folder is deleted.
  waitpid(service.pid, nullptr, 0);
  if (!getenv("VELNORA_BENCH_KEEP")) fs::remove_all(work);
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--install") == 0)
    return run_install(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "bench");

  std::string service_program;
  int parts = 4;
  std::size_t part_mb = 100;
  std::size_t entry_mb = 0;
  std::size_t files = 0;
  bool many = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--many") {
      many = true;
      // --many takes no value, so it must not reach the extra ++i below that skips one.
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--service") service_program = argv[i + 1];
    if (arg == "--parts") parts = std::stoi(argv[i + 1]);
    if (arg == "--part-mb") part_mb = std::stoul(argv[i + 1]);
    if (arg == "--entry-mb") entry_mb = std::stoul(argv[i + 1]);
    if (arg == "--files") files = std::stoul(argv[i + 1]);
    ++i;
  }
  if (service_program.empty()) {
    std::cerr << "usage: velnora-bench-install --service PATH [--many | [--parts N] [--part-mb M]"
                 " [--entry-mb E | --files F]]\n";
    return 2;
  }

  if (many) {
    // Memory is set by the budget and the number of cores, not by the product.
    const std::vector<Shape> rows = {
        {"1 x 400 MB", 1, 400'000'000, 40'000'000},
        {"4 x 100 MB", 4, 100'000'000, 10'000'000},
        {"16 x 60 MB", 16, 60'000'000, 6'000'000},
        {"64 x 60 MB", 64, 60'000'000, 6'000'000},
        {"8 x 50 MB, 30 MB entries", 8, 50'000'000, 30'000'000},
        {"8 x 180 MB, 20,000 files each", 8, 180'000'000, 9'000},
    };
    std::vector<Measured> measured;
    for (const Shape& row : rows) measured.push_back(measure(service_program, row, 1));
    std::printf("\n%-32s %10s %10s %7s %12s\n", "product", "install", "baseline", "ratio",
                "peak RSS");
    bool memory_ok = true;
    for (const Measured& m : measured) {
      std::printf("%-32s %8.2f s %8.2f s %7.2f %8.1f MiB%s\n", m.label.c_str(), m.ours.seconds,
                  m.theirs.seconds, m.ours.seconds / m.theirs.seconds, m.ours.peak_kib / 1024.0,
                  m.ours.status != 0 ? "  (install failed)"
                  : m.same_size      ? ""
                                     : "  (the two installs differ in size)");
      // Peaks are in KiB, so the limit is 256 * 1024.
      memory_ok = memory_ok && m.ours.peak_kib <= 256 * 1024;
    }
    // Indexes 3 and 2 are the 64-part and 16-part rows of the table above, which have parts of
    // equal size. Moving rows means changing these numbers.
    const double flat = static_cast<double>(measured[3].ours.peak_kib) /
                        static_cast<double>(measured[2].ours.peak_kib);
    std::printf("peak RSS at most 256 MiB on every row: %s\n", memory_ok ? "yes" : "NO");
    std::printf("64-part peak / 16-part peak: %.2f (goal <= 1.10)\n", flat);
    return 0;
  }

  // Without --entry-mb or --files, an entry is a tenth of the part: 10 MB for 100 MB.
  Shape shape{"", parts, part_mb * 1000 * 1000, part_mb * 1000 * 1000 / 10};
  if (entry_mb > 0) shape.entry_bytes = entry_mb * 1000 * 1000;
  // --files wins over --entry-mb. The division rounds down, so a remainder becomes one more small
  // file: 100,000,000 bytes in 3 files gives three of 33,333,333 and one of 1 byte.
  if (files > 0) shape.entry_bytes = shape.part_bytes / files;
  const Measured m = measure(service_program, shape, 2);
  std::printf("install (download_product):      %.2f s, peak RSS %.1f MiB\n", m.ours.seconds,
              m.ours.peak_kib / 1024.0);
  std::printf("curl --parallel + unzip:         %.2f s\n", m.theirs.seconds);
  std::printf("time ratio install / baseline:   %.2f (goal <= 1.00)\n",
              m.ours.seconds / m.theirs.seconds);
  std::printf("install peak RSS:                %.1f MiB (goal <= 256 MiB)\n",
              m.ours.peak_kib / 1024.0);
  if (!m.same_size) std::printf("warning: the two installs differ in size\n");
  return 0;
}
