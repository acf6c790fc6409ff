// config.json where the program's rights are not the usual ones: a folder that
// takes no new file while the file itself can be written (where a change killed
// part-way must still leave a library), and a config.json that is, or links to, a
// device or a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "../common/as_nobody.hpp"
#include "common/file_descriptor.hpp"
#include "installer_context/installer_context.hpp"
#include "installer_context/library_reader.hpp"
#include "lib/library_commands.hpp"
#include "library_fixture.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;
using testing::add;
using testing::product;
using testing::read_file;
using testing::TempFolder;

// Runs `work` in a child process that may not make files in `folder` (made
// read-only for the child, which runs as the user nobody when this runs as root,
// who may write anywhere) and answers the text the child's work answered, or a
// line that says why there is none.
std::string in_child_without_new_files(const fs::path& folder,
                                       const std::function<std::string()>& work) {
  fs::permissions(folder, fs::perms(0555));
  std::string answer = testing::as_nobody(work);
  fs::permissions(folder, fs::perms(0755));
  return answer;
}

std::string outcome(const Status& status) { return status ? "ok" : status.message(); }

// A shared installation whose config.json was made writable for its users: the
// lock and the write fall back to what needs no new file, and both changes land.
TEST(ConfigAccess, ChangesLandWhereTheFolderTakesNoNewFileButConfigJsonIsWritable) {
  TempFolder folder;
  testing::seed_library(folder, {product("k0"), product("k1")});
  fs::remove(folder.path() / "config.json.lock");
  fs::permissions(folder.config(), fs::perms(0666));

  std::string answer = in_child_without_new_files(folder.path(), [&] {
    auto loaded = Settings::load_or_create(folder.location());
    if (!loaded) return "load: " + loaded.message();
    InstallerContext state(std::move(*loaded), folder.location());
    Status moved = change_install_path(state, {.productKey = "k0", .newInstallPath = "/moved"});
    Status removed =
        delete_installation(state, {.product_key = "k1", .installPath = "", .delete_files = false});
    return outcome(moved) + " " + outcome(removed) + (state.broken() ? " broken" : "");
  });
  EXPECT_EQ(answer, "ok ok");
  // Nothing new beside config.json; looked at before this process's own load, which
  // may make the lock file.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
  EXPECT_FALSE(fs::exists(folder.path() / "config.json.lock"));

  auto library = Settings::load(folder.location()).value().product_library;
  ASSERT_EQ(library.size(), 1u);
  EXPECT_EQ(library.at("k0").install_path, "/moved");
  EXPECT_EQ(read_file(folder.config()).substr(0, 24), "{\n  \"product_library\": {");
}

// Where a change still cannot be made, the system's own reason is told. Not being
// able to lock changed nothing, so only that call fails; a refused write is a stop.
TEST(ConfigAccess, AChangeThatCannotBeMadeTellsTheRealReason) {
  struct Case {
    fs::perms config_mode;
    std::string answer;
  };
  const Case cases[] = {
      // Readable, so lockable, but not writable.
      {fs::perms(0444),
       "Failed to open config file for writing: Permission denied (os error 13) broken"},
      // Writable but not readable: neither lock file nor file can be locked.
      {fs::perms(0222), "Failed to lock config file: Permission denied (os error 13) {}"},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    testing::seed_library(folder, {product("k0")});
    fs::remove(folder.path() / "config.json.lock");
    const std::string before = read_file(folder.config());
    fs::permissions(folder.config(), c.config_mode);

    std::string answer = in_child_without_new_files(folder.path(), [&] {
      InstallerContext state(Settings{}, folder.location());
      Status moved = change_install_path(state, {.productKey = "k0", .newInstallPath = "/moved"});
      auto library = get_library(state);
      return outcome(moved) + " " + (library ? *library : std::string("broken"));
    });
    EXPECT_EQ(answer, c.answer);
    fs::permissions(folder.config(), fs::perms(0644));
    EXPECT_EQ(read_file(folder.config()), before);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
  }
}

// The change of one round: adds a large entry when it is not there, else removes
// it, so that the file grows and shrinks in turn.
ProductLibrary next_library(const ProductLibrary& library, const InstalledProduct& grown) {
  ProductLibrary next = library;
  if (!next.erase(grown.product_key)) next.emplace(grown.product_key, grown);
  return next;
}

Status make_change(Settings& settings, const ProductLibrary& library, const InstalledProduct& grown,
                   const ConfigLocation& location) {
  if (library.contains(grown.product_key))
    return settings.remove_product(grown.product_key, location);
  return add(settings, grown, location);
}

// A change made by a child process: started once the child has loaded, and seen
// to begin writing through an inotify watch on config.json.
class ChangeInChild {
 public:
  ChangeInChild(const TempFolder& folder, const std::function<Status()>& change)
      : watch_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(watch_.get(), folder.config().c_str(), IN_MODIFY);
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(change().ok() ? 0 : 1);
  }
  ~ChangeInChild() { (void)end(SIGKILL); }

  // Waits until the child first writes config.json; false when it ended first.
  bool wait_for_writing() {
    for (;;) {
      pollfd ready{watch_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) > 0) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
    }
  }
  // Sends `signal` (none: 0) and answers whether the child ended by itself with success.
  bool end(int signal) {
    if (pid_ > 0) {
      if (signal) ::kill(pid_, signal);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  FileDescriptor watch_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// The rounds of the kill test, run as the user nobody: a child process makes one
// change and is killed at a random moment after it began writing: half the rounds
// spread over the whole write, half crowded towards its start (the delay's logarithm
// spread evenly), where a write over the old text tears it. Then the next start, first
// where it may not write config.json, then where it may, must read the library as it
// was before the change or as the change left it. Answers what went wrong, or nothing.
std::string kill_rounds(const TempFolder& folder, ProductLibrary library, int rounds) {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  InstalledProduct grown = product("grown", "Grown");
  grown.description = std::string(200000, 'g');
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::ostringstream failures;
  const auto fail = [&](int round, const std::string& what) {
    failures << "round " << round << " (seed " << seed << "): " << what << "\n";
  };
  const auto change = [&] {
    Settings settings;
    return make_change(settings, library, grown, folder.location());
  };
  // How long a whole write takes here, from its first byte to its process's end.
  double longest_us = 0;
  {
    ChangeInChild child(folder, change);
    if (!child.wait_for_writing()) return "the first change wrote nothing";
    auto began = std::chrono::steady_clock::now();
    if (!child.end(0)) return "the first change failed";
    longest_us = duration_cast<microseconds>(std::chrono::steady_clock::now() - began).count();
    library = next_library(library, grown);
  }
  int cut = 0;
  for (int round = 0; round < rounds; ++round) {
    const ProductLibrary next = next_library(library, grown);
    const std::string before = read_file(folder.config());
    {
      ChangeInChild child(folder, change);
      if (!child.wait_for_writing()) fail(round, "the change wrote nothing");
      double delay_us =
          round % 2 == 0
              ? std::uniform_real_distribution<double>(0, longest_us)(random)
              : std::exp(std::uniform_real_distribution<double>(0, std::log(longest_us))(random));
      std::this_thread::sleep_for(microseconds(static_cast<long long>(delay_us)));
      (void)child.end(SIGKILL);
    }
    const std::string left = read_file(folder.config());
    if (left != before && !read_library(left)) ++cut;
    // A start that may not write the file reads it as it stands and leaves it so.
    ::chmod(folder.config().c_str(), 0444);
    auto reader = Settings::load_or_create(folder.location());
    ::chmod(folder.config().c_str(), 0644);
    if (!reader) {
      fail(round, "read-only start: " + reader.message());
      return failures.str();
    }
    if (reader->product_library != library && reader->product_library != next)
      fail(round, "read-only start read neither the old nor the new library");
    if (read_file(folder.config()) != left) fail(round, "read-only start changed the file");
    // A start that may write it finishes or undoes the change, so the file itself
    // reads as that library.
    auto writer = Settings::load_or_create(folder.location());
    if (!writer) {
      fail(round, "start: " + writer.message());
      return failures.str();
    }
    if (writer->product_library != reader->product_library)
      fail(round, "the two starts read different libraries");
    auto file = read_library(read_file(folder.config()));
    if (!file || file->library != writer->product_library)
      fail(round, "the file was not left holding the library read");
    library = writer->product_library;
  }
  // Kills that all landed where nothing was torn would prove nothing.
  if (cut < rounds / 5)
    failures << "only " << cut << " of " << rounds << " kills cut a write off\n";
  return failures.str();
}

// A change of a large library written in place (the folder takes no new file) by a
// process killed at random moments, round after round: every next start reads the
// library as it was or as the change left it, whole.
TEST(ConfigAccess, AnInPlaceChangeKilledAtAnyMomentLeavesTheOldOrTheNewLibrary) {
  TempFolder folder;
  ProductLibrary library = testing::many_products(8000);
  ASSERT_NO_FATAL_FAILURE(testing::write_library(folder.config(), library));
  ASSERT_GT(fs::file_size(folder.config()), 2'500'000u);
  // Owned by nobody, who may then change its mode.
  ASSERT_EQ(::chown(folder.config().c_str(), 65534, 65534), 0);
  std::string answer = in_child_without_new_files(
      folder.path(), [&] { return kill_rounds(folder, std::move(library), 30); });
  EXPECT_EQ(answer, "");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

// Answers `load` at once or fails the test; a load that never ends would hang it.
template <class Load>
auto answered_at_once(Load load) {
  auto answer = std::async(std::launch::async, load);
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // The thread cannot be stopped, and the future would wait for it for ever.
    std::fputs("config.json was waited on or read without end\n", stderr);
    std::abort();
  }
  return answer.get();
}

// A device or FIFO is never read nor waited on: start, load and change answer at
// once, and nothing is made beside what the link names.
TEST(ConfigAccess, ConfigJsonThatIsNotARegularFileIsRefusedAtOnce) {
  TempFolder outside;
  ASSERT_EQ(::mkfifo((outside.path() / "pipe").c_str(), 0644), 0);
  fs::create_directory(outside.path() / "folder");
  struct Case {
    std::string name;
    std::function<void(const fs::path& config)> make;
  };
  const Case cases[] = {
      {"link to /dev/zero",
       [](const fs::path& config) { fs::create_symlink("/dev/zero", config); }},
      {"link to /dev/null",
       [](const fs::path& config) { fs::create_symlink("/dev/null", config); }},
      {"FIFO", [](const fs::path& config) { ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0); }},
      {"link to a FIFO",
       [&](const fs::path& config) { fs::create_symlink(outside.path() / "pipe", config); }},
      {"link to a folder",
       [&](const fs::path& config) { fs::create_symlink(outside.path() / "folder", config); }},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(c.make(folder.config()));
    const std::string expected = "config.json is not a regular file: " + folder.config().string();

    auto started = answered_at_once([&] { return Settings::load_or_create(folder.location()); });
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.message(), expected) << c.name;
    auto loaded = answered_at_once([&] { return Settings::load(folder.location()); });
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.message(), expected) << c.name;
    Settings settings;
    Status changed =
        answered_at_once([&] { return settings.remove_product("k", folder.location()); });
    ASSERT_FALSE(changed.ok()) << c.name;
    EXPECT_EQ(changed.message(), expected) << c.name;
  }
  for (const char* made : {"/dev/zero.lock", "/dev/null.lock"}) EXPECT_FALSE(fs::exists(made));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(outside.path()))
    beside.push_back(entry.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"folder", "pipe"}));
  EXPECT_TRUE(fs::is_empty(outside.path() / "folder"));
}

}  // namespace
}  // namespace velnora
