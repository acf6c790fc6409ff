// Whole install of a product of 4 parts of 100 MB from the maker service, against
// `curl --parallel` plus `unzip` of the same parts from the same service. Prints the
// time ratio and the install's peak resident memory.
//
//   bench/run.sh install-whole   (or velnora-bench-install --service PATH [--parts N] [--part-mb M])
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "download/download_product.hpp"
#include "download/install_steps.hpp"
#include "installer_context/installer_context.hpp"
#include "runtime/task_runtime.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

class NoEvents final : public velnora::EventSink {
 public:
  void emit(std::string_view, const velnora::json::OrderedValue&) override {}
};

// The child that installs: one download_product call, nothing else.
int run_install(const std::string& info_url, const std::string& ca_file,
                const std::string& install_dir, const std::string& app_dir) {
  const auto location = velnora::ConfigLocation::in_folder(app_dir);
  auto settings = velnora::Settings::load_or_create(location);
  if (!settings) {
    std::cerr << settings.message() << "\n";
    return 1;
  }
  velnora::InstallerContext context(std::move(*settings), location);
  velnora::TaskRuntime runtime;
  velnora::DownloadSettings download;
  download.info_endpoint = info_url;
  download.client.test_trust_anchors_file = ca_file;
  velnora::DownloadParams params;
  params.downloadId = "bench";
  params.installDir = install_dir;
  params.productKey = "bench";
  // stdout carries the parts' "Start Download" lines; keep the report clean.
  std::freopen("/dev/null", "w", stdout);
  velnora::Status result =
      velnora::download_product(std::make_shared<NoEvents>(), context, params, runtime, download);
  if (!result) {
    std::cerr << result.message() << "\n";
    return 1;
  }
  return 0;
}

// Sample data that compresses like recorded audio: 16-bit stereo tones with noise.
std::string pcm_like(std::size_t bytes, unsigned seed) {
  std::string data(bytes, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  double phase_a = 0, phase_b = 0;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(static_cast<int>(state >> 20) - 2048);
    phase_a += 0.0261 + 0.00001 * (seed % 7);
    phase_b += 0.0037;
    const double sample = 9000 * std::sin(phase_a) + 4000 * std::sin(phase_b) + noise;
    const auto value = static_cast<std::int16_t>(sample);
    data[i] = static_cast<char>(value & 0xFF);
    data[i + 1] = static_cast<char>((value >> 8) & 0xFF);
  }
  return data;
}

std::vector<fs::path> make_parts(const fs::path& folder, int parts, std::size_t part_bytes) {
  std::vector<fs::path> files;
  constexpr int kFilesPerPart = 10;
  for (int p = 0; p < parts; ++p) {
    velnora::maker::ZipWriter writer;
    writer.add_folder("Part " + std::to_string(p + 1) + "/");
    for (int f = 0; f < kFilesPerPart; ++f) {
      const std::string name =
          "Part " + std::to_string(p + 1) + "/sample-" + std::to_string(f + 1) + ".wav";
      if (!writer.add_file(name, pcm_like(part_bytes / kFilesPerPart, p * 100 + f)))
        throw std::runtime_error("cannot compress the corpus");
    }
    if (!writer.add_file("Part " + std::to_string(p + 1) + "/README.txt",
                         "Velnora sample pack, part " + std::to_string(p + 1) + "\n"))
      throw std::runtime_error("cannot compress the corpus");
    const fs::path file = folder / ("part-" + std::to_string(p + 1) + ".zip");
    std::ofstream(file, std::ios::binary) << writer.finish();
    files.push_back(file);
  }
  return files;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

Run run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct Service {
  pid_t pid = -1;
  int port = 0;
  std::string ca_file;
};

Service start_service(const std::string& program, const fs::path& folder,
                      const std::vector<fs::path>& parts) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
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
  close(pipe_fds[1]);
  FILE* out = fdopen(pipe_fds[0], "r");
  char line[4096];
  while (fgets(line, sizeof line, out)) {
    std::string text(line);
    if (text.rfind("port ", 0) == 0) service.port = std::stoi(text.substr(5));
    if (text.rfind("ca ", 0) == 0) service.ca_file = text.substr(3, text.size() - 4);
    if (text.rfind("info ", 0) == 0) break;
  }
  fclose(out);
  if (service.port == 0) throw std::runtime_error("the maker service did not start");
  return service;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--install") == 0)
    return run_install(argv[2], argv[3], argv[4], argv[5]);

  std::string service_program;
  int parts = 4;
  std::size_t part_mb = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--service") service_program = argv[i + 1];
    if (arg == "--parts") parts = std::stoi(argv[i + 1]);
    if (arg == "--part-mb") part_mb = std::stoul(argv[i + 1]);
  }
  if (service_program.empty()) {
    std::cerr << "usage: velnora-bench-install --service PATH [--parts N] [--part-mb M]\n";
    return 2;
  }

  std::string pattern = (fs::temp_directory_path() / "velnora-bench-XXXXXX").string();
  const fs::path work = mkdtemp(pattern.data());
  std::cout << "making " << parts << " parts of " << part_mb << " MB in " << work << "\n";
  const std::vector<fs::path> files = make_parts(work, parts, part_mb * 1000 * 1000);
  const Service service = start_service(service_program, work, files);
  const std::string base = "https://127.0.0.1:" + std::to_string(service.port);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  setenv("NO_PROXY", "127.0.0.1", 1);

  std::string fetch =
      "cd " + quoted((work / "theirs").string()) +
      " && curl --no-progress-meter --show-error --fail --parallel --parallel-max 50 --cacert " +
      quoted(service.ca_file);
  std::string unpack;
  for (int p = 1; p <= parts; ++p) {
    fetch += " -o part-" + std::to_string(p) + ".zip " + base + "/parts/bench/" +
             std::to_string(p) + ".zip";
    unpack += " (unzip -q -o part-" + std::to_string(p) + ".zip -d Bench) &";
  }
  const std::string baseline = fetch + " && {" + unpack + " wait; }";

  Run ours{1e9, 0, 0}, theirs{1e9, 0, 0};
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove_all(work / "theirs");
    fs::create_directories(work / "theirs");
    Run b = run_child({"/bin/sh", "-c", baseline});
    if (b.status != 0) std::cerr << "baseline failed\n";
    if (b.seconds < theirs.seconds) theirs = b;

    fs::remove_all(work / "ours");
    fs::remove_all(work / "app");
    fs::create_directories(work / "app");
    Run o = run_child({self, "--install", base + "/info", service.ca_file, (work / "ours").string(),
                       (work / "app").string()});
    if (o.status != 0) std::cerr << "install failed\n";
    if (o.seconds < ours.seconds) ours.seconds = o.seconds;
    ours.peak_kib = std::max(ours.peak_kib, o.peak_kib);
  }

  auto ours_size = velnora::dir_size(work / "ours" / "Bench");
  auto theirs_size = velnora::dir_size(work / "theirs" / "Bench");
  kill(service.pid, SIGTERM);
  waitpid(service.pid, nullptr, 0);

  std::printf("install (download_product):      %.2f s, peak RSS %.1f MiB\n", ours.seconds,
              ours.peak_kib / 1024.0);
  std::printf("curl --parallel + unzip:         %.2f s\n", theirs.seconds);
  std::printf("time ratio install / baseline:   %.2f (goal <= 1.00)\n",
              ours.seconds / theirs.seconds);
  std::printf("install peak RSS:                %.1f MiB (goal <= 256 MiB)\n",
              ours.peak_kib / 1024.0);
  if (!ours_size || !theirs_size || *ours_size != *theirs_size)
    std::printf("warning: the two installs differ in size\n");
  if (!getenv("VELNORA_BENCH_KEEP")) fs::remove_all(work);
  return 0;
}
