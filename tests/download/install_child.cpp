// A fresh process that installs products one after the other, for tests that limit
// what a process may hold (memory, open files) or measure what it held.
//
//   download_install_child INFO_URL CA_FILE INSTALL_DIR APP_DIR [OPTION VALUE]... -- KEY...
//     --budget BYTES          the memory budget of the parts (default: the process's)
//     --decoders BYTES        the decoder allowance of the parts (default: the process's)
//     --part-limit BYTES      the per-part memory limit
//     --info-limit BYTES      the longest download-information answer taken
//     --parts-at-once N       parts transferring at a time
//     --headroom BYTES        allow only this much more address space and data than at start
//     --open-files N          lower the soft open-file limit to N, then raise it as start-up does
//     --warm-up KEY           install KEY first, before any limit, unreported (so that the
//                             one-time set-up of TLS and the like is done)
//
// Prints one line per key: "installed" or the install's error text; then
// "peak-growth KIB", what the installs added to the peak resident memory.
#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "download/download_product.hpp"
#include "installer_context/installer_context.hpp"
#include "platform/platform.hpp"
#include "runtime/task_runtime.hpp"

namespace {

class NoEvents final : public velnora::EventSink {
 public:
  void emit(std::string_view, const velnora::json::OrderedValue&) override {}
};

long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool limit(int resource, const char* field, std::size_t headroom) {
  rlimit value{};
  if (getrlimit(resource, &value) != 0) return false;
  value.rlim_cur = (static_cast<rlim_t>(status_kib(field)) << 10) + headroom;
  return setrlimit(resource, &value) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: download_install_child INFO_URL CA_FILE INSTALL_DIR APP_DIR "
                 "[OPTION VALUE]... -- KEY...\n";
    return 2;
  }
  velnora::DownloadSettings settings;
  settings.info_endpoint = argv[1];
  settings.client.test_trust_anchors_file = argv[2];
  velnora::DownloadParams params;
  params.downloadId = "child";
  params.installDir = argv[3];
  const auto location = velnora::ConfigLocation::in_folder(argv[4]);

  std::unique_ptr<velnora::MemoryBudget> budget;
  std::unique_ptr<velnora::MemoryBudget> decoders;
  std::size_t headroom = 0;
  long open_files = 0;
  std::string warm_up;
  int i = 5;
  for (; i + 1 < argc && std::string(argv[i]) != "--"; i += 2) {
    const std::string option = argv[i];
    if (option == "--warm-up") {
      warm_up = argv[i + 1];
      continue;
    }
    const std::size_t value = std::stoull(argv[i + 1]);
    if (option == "--budget") {
      budget = std::make_unique<velnora::MemoryBudget>(value);
      settings.memory_budget = budget.get();
    } else if (option == "--decoders") {
      decoders = std::make_unique<velnora::MemoryBudget>(value);
      settings.decoder_allowance = decoders.get();
    } else if (option == "--part-limit") {
      settings.part_memory_limit = value;
    } else if (option == "--info-limit") {
      settings.info_answer_limit = value;
    } else if (option == "--parts-at-once") {
      settings.parts_at_once = value;
    } else if (option == "--headroom") {
      headroom = value;
    } else if (option == "--open-files") {
      open_files = static_cast<long>(value);
    }
  }
  std::vector<std::string> keys(argv + std::min(i + 1, argc), argv + argc);

  velnora::platform::return_large_blocks_at_once();  // as the application does at start
  // Parts print "Start Download"; the report goes to standard error.
  auto settings_file = velnora::Settings::load_or_create(location);
  if (!settings_file) {
    std::cerr << settings_file.message() << "\n";
    return 1;
  }
  velnora::InstallerContext context(std::move(*settings_file), location);
  velnora::TaskRuntime runtime;
  auto events = std::make_shared<NoEvents>();
  if (!warm_up.empty()) {
    params.productKey = warm_up;
    if (!velnora::download_product(events, context, params, runtime, settings)) return 1;
  }

  if (open_files > 0) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = static_cast<rlim_t>(open_files);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return 1;
    auto raised = velnora::platform::raise_open_file_limit();
    if (!raised || *raised != files.rlim_max) return 1;
  }
  if (headroom > 0) {
    // Small thread stacks, so the room left is for data. The data limit also catches
    // growth inside heaps the allocator has already reserved, which the address-space
    // limit alone misses.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_setattr_default_np(&attributes);
    if (!limit(RLIMIT_AS, "VmSize", headroom) || !limit(RLIMIT_DATA, "VmData", headroom)) return 1;
  }

  const long before = status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  for (const std::string& key : keys) {
    params.productKey = key;
    velnora::Status result = velnora::download_product(events, context, params, runtime, settings);
    std::cerr << (result ? std::string("installed") : result.message()) << "\n";
  }
  if (budget && budget->in_use() != 0) std::cerr << "the budget was not given back\n";
  std::cerr << "peak-growth " << status_kib("VmHWM") - before << "\n";
  return 0;
}
