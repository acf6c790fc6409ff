// config.json shared with other processes (a second instance, the developer
// tool), reached through a link, and left with debris by a killed write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "common/file_descriptor.hpp"
#include "installer_context/settings.hpp"
#include "json/json.hpp"
#include "library_fixture.hpp"

extern char** environ;

namespace velnora {
namespace {

namespace fs = std::filesystem;
using testing::product;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

void seed(const TempFolder& folder, int count) {
  std::vector<InstalledProduct> products;
  for (int i = 0; i < count; ++i) products.push_back(product("k" + std::to_string(i)));
  testing::seed_library(folder, products);
}

// Starts `velnora-devtool call FOLDER COMMAND ARGUMENTS`, its answer line discarded.
pid_t start_call(const TempFolder& folder, const std::string& command,
                 const json::Value& arguments) {
  std::vector<std::string> args = {VELNORA_DEVTOOL, "call", folder.path().string(), command,
                                   arguments.dump()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int error = posix_spawn(&pid, VELNORA_DEVTOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int exit_code(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether process `pid` waits for an flock (a "->" line of /proc/locks).
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, owner;
    fields >> number >> arrow >> kind >> mode >> access >> owner;
    if (arrow == "->" && kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

// Opens and locks the lock file beside config.json as another process would, with
// an open file of its own; -1 when that fails.
int take_lock(const TempFolder& folder) {
  int fd = ::open((folder.path() / "config.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The change that the holder of the lock makes: `added` written into config.json
// in place, the way another process would.
void add_behind_the_lock(const TempFolder& folder, const InstalledProduct& added) {
  std::string text = read_file(folder.config());
  ASSERT_EQ(text.substr(0, 24), "{\n  \"product_library\": {");
  write_file(folder.config(), "{\"product_library\":{\"k2\":" +
                                  json::Value{{"install_path", added.install_path},
                                              {"product_name", added.product_name},
                                              {"product_key", added.product_key},
                                              {"image_path", added.image_path},
                                              {"tag", added.tag},
                                              {"size", added.size},
                                              {"specs", added.specs},
                                              {"description", added.description},
                                              {"release_date", added.release_date}}
                                      .dump() +
                                  "," + text.substr(24));
}

// While another process holds the lock file beside config.json, a process starting
// to load it waits; then it reads what that process left and changes that.
TEST(ConfigSharing, ALoadWaitsWhileAnotherProcessHoldsTheLock) {
  TempFolder folder;
  seed(folder, 2);
  int lock_fd = take_lock(folder);
  ASSERT_GE(lock_fd, 0);

  pid_t child = start_call(folder, "change_install_path",
                           {{"params", {{"productKey", "k0"}, {"newInstallPath", "/child"}}}});
  ASSERT_GT(child, 0);
  bool waiting = false;
  bool finished = false;
  // Bounded only so that a child stuck elsewhere fails the test instead of hanging it.
  for (int round = 0; round < 6000 && !waiting && !finished; ++round) {
    int status = 0;
    finished = waitpid(child, &status, WNOHANG) == child;
    waiting = !finished && waits_for_a_lock(child);
    if (!waiting && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(finished) << "the load did not wait for the lock";
  ASSERT_TRUE(waiting);

  InstalledProduct added = product("k2");
  ASSERT_NO_FATAL_FAILURE(add_behind_the_lock(folder, added));
  ::close(lock_fd);

  EXPECT_EQ(exit_code(child), 0);
  auto library = Settings::load(folder.location()).value().product_library;
  ASSERT_EQ(library.size(), 3u);
  EXPECT_EQ(library.at("k0").install_path, "/child");
  EXPECT_EQ(library.at("k2"), added);
}

// A change takes the lock itself, not only through the load before it: settings
// loaded earlier and changed while another process holds the lock wait for it,
// then change what that process left rather than what was loaded.
TEST(ConfigSharing, AChangeWaitsWhileAnotherProcessHoldsTheLock) {
  TempFolder folder;
  seed(folder, 2);
  Settings settings = Settings::load(folder.location()).value();

  std::atomic<bool> finished = false;
  Status changed;
  // Declared before the lock, so that on a failed assertion the lock goes first and
  // the change can end before this is joined.
  std::jthread change;
  FileDescriptor lock(take_lock(folder));
  ASSERT_TRUE(lock.valid());
  change = std::jthread([&] {
    changed = settings.set_install_path("k0", "/thread", folder.location());
    finished = true;
  });
  bool waiting = false;
  // Bounded only so that a change stuck elsewhere fails the test instead of hanging it.
  for (int round = 0; round < 6000 && !waiting && !finished; ++round) {
    // The flock of a thread is listed under its process.
    waiting = !finished && waits_for_a_lock(::getpid());
    if (!waiting && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(finished) << "the change did not wait for the lock";
  ASSERT_TRUE(waiting);

  InstalledProduct added = product("k2");
  ASSERT_NO_FATAL_FAILURE(add_behind_the_lock(folder, added));
  ASSERT_EQ(lock.close(), 0);
  change.join();

  ASSERT_TRUE(changed.ok()) << changed.message();
  for (const auto& library :
       {settings.product_library, Settings::load(folder.location()).value().product_library}) {
    ASSERT_EQ(library.size(), 3u);
    EXPECT_EQ(library.at("k0").install_path, "/thread");
    EXPECT_EQ(library.at("k1"), product("k1"));
    EXPECT_EQ(library.at("k2"), added);
  }
}

// Many processes change and delete at once; every one of them lands.
TEST(ConfigSharing, ChangesAndDeletesFromManyProcessesAreAllKept) {
  constexpr int kCount = 100;
  TempFolder folder;
  seed(folder, kCount);
  std::vector<pid_t> children;
  for (int i = 0; i < kCount; ++i) {
    std::string key = "k" + std::to_string(i);
    pid_t child =
        i % 2 == 0
            ? start_call(folder, "change_install_path",
                         {{"params", {{"productKey", key}, {"newInstallPath", "/moved/" + key}}}})
            : start_call(folder, "delete_installation",
                         {{"params", json::Value::array({key, "", false})}});
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (pid_t child : children) EXPECT_EQ(exit_code(child), 0);

  auto library = Settings::load(folder.location()).value().product_library;
  EXPECT_EQ(library.size(), static_cast<std::size_t>(kCount / 2));
  for (int i = 0; i < kCount; ++i) {
    std::string key = "k" + std::to_string(i);
    if (i % 2 == 0) {
      ASSERT_TRUE(library.contains(key)) << key << " was deleted";
      EXPECT_EQ(library.at(key).install_path, "/moved/" + key);
    } else {
      EXPECT_FALSE(library.contains(key)) << key << " came back";
    }
  }
}

// A config.json that links elsewhere stays a link: the file it names is replaced.
TEST(ConfigSharing, AChangeThroughALinkReplacesTheLinkedFile) {
  TempFolder folder;
  fs::path shared = folder.path() / "shared";
  fs::create_directory(shared);
  write_file(shared / "library.json", R"({"product_library":{}})");
  fs::permissions(shared / "library.json", fs::perms(0640));
  fs::create_symlink("shared/library.json", folder.config());

  Settings settings = Settings::load_or_create(folder.location()).value();
  InstalledProduct p = product("k");
  ASSERT_TRUE(settings
                  .add_product(p.product_key, p.product_name, p.install_path, p.image_path, p.tag,
                               p.size, p.specs, p.description, p.release_date, folder.location())
                  .ok());

  ASSERT_TRUE(fs::is_symlink(folder.config()));
  EXPECT_EQ(fs::read_symlink(folder.config()), "shared/library.json");
  EXPECT_NE(read_file(shared / "library.json").find("\"product_key\": \"k\""), std::string::npos);
  EXPECT_EQ(fs::status(shared / "library.json").permissions(), fs::perms(0640));
  EXPECT_EQ(settings.product_library.at("k"), p);
  // Nothing left beside either but the files themselves; the lock file is beside
  // the link, in the application's folder.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"config.json", "shared"}));
  EXPECT_TRUE(fs::is_regular_file(folder.path() / "config.json.lock"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(shared))
    beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, (std::vector<std::string>{"library.json"}));
}

// Two application folders whose config.json links to one shared file: each has
// its own lock file, and the lock on the shared file itself keeps them apart.
TEST(ConfigSharing, AChangeWaitsWhileAnotherProcessLocksTheLinkedFile) {
  TempFolder folder;
  fs::path shared = folder.path() / "shared";
  fs::create_directory(shared);
  write_file(shared / "library.json", R"({"product_library":{}})");
  fs::create_symlink("shared/library.json", folder.config());
  Settings settings = Settings::load_or_create(folder.location()).value();

  std::atomic<bool> finished = false;
  Status changed;
  std::jthread change;
  FileDescriptor lock(::open((shared / "library.json").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(lock.valid());
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  change = std::jthread([&] {
    changed = settings.set_install_path("k", "/thread", folder.location());
    finished = true;
  });
  bool waiting = false;
  // Bounded only so that a change stuck elsewhere fails the test instead of hanging it.
  for (int round = 0; round < 6000 && !waiting && !finished; ++round) {
    waiting = !finished && waits_for_a_lock(::getpid());
    if (!waiting && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(finished) << "the change did not wait for the lock on the linked file";
  ASSERT_TRUE(waiting);
  ASSERT_EQ(lock.close(), 0);
  change.join();
  EXPECT_TRUE(changed.ok()) << changed.message();
}

// Temporary files of a write that was killed go at the next load; nothing else
// does, a user's "config.json.tmp-backup" among them.
TEST(ConfigSharing, LoadRemovesOnlyStaleTemporariesOfConfigJson) {
  TempFolder folder;
  write_file(folder.config(), R"({"product_library":{}})");
  for (const char* stale :
       {".config.json~velnora-write-Ab12Z9", ".config.json~velnora-write-000000"})
    write_file(folder.path() / stale, "{\n  \"product_library\": {");
  const std::vector<std::string> kept = {
      "config.json.tmp-backup",
      "config.json.tmp-Ab12Z9",
      ".config.json~velnora-write-abc",
      ".config.json~velnora-write-abcdefg",
      ".config.json~velnora-write-ab_def",
      "config.json~velnora-write-abcdef",
      "config.json.unreadable-20240101T000000Z",
      ".other.json~velnora-write-abcdef",
  };
  for (const auto& name : kept) write_file(folder.path() / name, "keep");
  fs::create_directory(folder.path() / ".config.json~velnora-write-folder");
  fs::create_symlink(folder.path() / ".other.json~velnora-write-abcdef",
                     folder.path() / ".config.json~velnora-write-linkzz");

  ASSERT_TRUE(Settings::load_or_create(folder.location()).ok());

  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"config.json", ".config.json~velnora-write-folder",
                                   ".config.json~velnora-write-linkzz"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder.names(), expected);
  EXPECT_EQ(read_file(folder.path() / "config.json.tmp-backup"), "keep");
  EXPECT_EQ(read_file(folder.path() / ".other.json~velnora-write-abcdef"), "keep");
}

}  // namespace
}  // namespace velnora
