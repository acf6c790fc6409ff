// config.json shared with other processes (a second instance, the developer
// tool), reached through a link or sharing its file with a second hard link, and
// left with debris or cut off part-way by a killed write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "../common/as_nobody.hpp"
#include "common/file_descriptor.hpp"
#include "installer_context/library_reader.hpp"
#include "installer_context/settings.hpp"
#include "json/json.hpp"
#include "library_fixture.hpp"

extern char** environ;

namespace velnora {
namespace {

namespace fs = std::filesystem;
using testing::add;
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

// Many processes change and delete at once; every one of them lands, whether
// written through a renamed file or in place (config.json has a second hard link).
TEST(ConfigSharing, ChangesAndDeletesFromManyProcessesAreAllKept) {
  constexpr int kCount = 100;
  for (bool in_place : {false, true}) {
    TempFolder folder;
    seed(folder, kCount);
    if (in_place) fs::create_hard_link(folder.config(), folder.path() / "second-name.json");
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
    for (pid_t child : children) EXPECT_EQ(exit_code(child), 0) << in_place;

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
    if (in_place) {
      EXPECT_EQ(fs::hard_link_count(folder.config()), 2u);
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

// A config.json with a second hard link is changed within the file both names
// share: a rename would leave the other name with the old library.
TEST(ConfigSharing, AChangeKeepsTheHardLinksOfConfigJsonOneFile) {
  TempFolder folder;
  seed(folder, 3);
  fs::create_directory(folder.path() / "shared");
  const fs::path other = folder.path() / "shared" / "library.json";
  fs::create_hard_link(folder.config(), other);

  Settings settings = Settings::load(folder.location()).value();
  InstalledProduct added = product("added");
  added.description = std::string(5000, 'd');
  // One change that grows the file, one that shrinks it below where it began.
  const std::function<Status()> changes[] = {
      [&] { return add(settings, added, folder.location()); },
      [&] { return settings.remove_product("added", folder.location()); },
      [&] { return settings.remove_product("k0", folder.location()); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(change().ok());
    EXPECT_TRUE(fs::equivalent(folder.config(), other));
    EXPECT_EQ(fs::hard_link_count(other), 2u);
    const std::string text = read_file(other);
    EXPECT_EQ(read_file(folder.config()), text);
    // The file holds the library alone, cut to its length.
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(Settings::load(folder.location()).value().product_library, settings.product_library);
  }
  EXPECT_EQ(settings.product_library.size(), 2u);
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"config.json", "shared"}));
}

// Runs `change` in a child process whose files may grow to `limit` bytes: its write
// past that length kills it there (SIGXFSZ, no core), as a kill at that moment would.
// True when it was killed so, false when it ended on its own.
bool killed_at_length(rlim_t limit, const std::function<Status()>& change) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::_exit(change().ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return false;
}

// A change written in place (config.json has a second link) is cut off at every
// length the file passes while it grows: the next start reads the library as it
// was, and leaves the file byte for byte as it was. The lengths double until the
// change ends on its own; between the last two the length at which it ends is
// sought, so the file is also cut one byte short of the whole write.
TEST(ConfigSharing, AnInPlaceChangeCutOffAtAnyLengthLeavesTheOldLibrary) {
  TempFolder folder;
  seed(folder, 30);
  const fs::path other = folder.path() / "second-name.json";
  fs::create_hard_link(folder.config(), other);
  const std::string before = read_file(folder.config());
  const ProductLibrary old_library = Settings::load(folder.location()).value().product_library;
  InstalledProduct added = product("added");
  const auto change = [&] {
    Settings settings;
    return add(settings, added, folder.location());
  };
  std::vector<rlim_t> cuts;
  // Killed at `extra` bytes past the old length: the next start reads the old
  // library and puts the file back as it was. Ended on its own: the file is set back.
  const auto killed_past = [&](rlim_t extra) {
    if (!killed_at_length(before.size() + extra, change)) {
      write_file(folder.config(), before);
      return false;
    }
    cuts.push_back(extra);
    auto started = Settings::load_or_create(folder.location());
    EXPECT_TRUE(started.ok()) << "cut at +" << extra << ": " << started.message();
    if (started.ok()) {
      EXPECT_EQ(started->product_library, old_library) << "cut at +" << extra;
    }
    EXPECT_EQ(read_file(folder.config()), before) << "cut at +" << extra;
    EXPECT_TRUE(fs::equivalent(folder.config(), other));
    write_file(folder.config(), before);
    return true;
  };
  rlim_t killed = 0;
  rlim_t ended = 1;
  while (killed_past(ended)) {
    killed = ended;
    ended *= 2;
    ASSERT_LT(ended, rlim_t{1} << 30) << "the change never ended";
  }
  while (ended - killed > 1) {
    const rlim_t middle = killed + (ended - killed) / 2;
    (killed_past(middle) ? killed : ended) = middle;
  }
  ASSERT_EQ(cuts.front(), 1u);
  EXPECT_EQ(cuts.back(), ended - 1);
  // Whole, the change lands in the one file.
  ASSERT_TRUE(change().ok());
  EXPECT_TRUE(Settings::load(folder.location()).value().product_library.contains("added"));
  EXPECT_EQ(read_file(other), read_file(folder.config()));
}

// What a write in place leaves after the old text: when `marked`, the mark that follows
// it; then `new_text` and the closing record that names it, its CRC-32 checking.
std::string written_after(std::size_t old_length, bool marked, std::string_view new_text) {
  const std::string mark = marked ? "\xFF\xFEvelnora unfinished write\xFE\xFF" : "";
  char fields[64];
  std::snprintf(fields, sizeof fields, " %016llx %016llx %08x",
                static_cast<unsigned long long>(old_length + mark.size()),
                static_cast<unsigned long long>(new_text.size()),
                static_cast<unsigned>(libdeflate_crc32(0, new_text.data(), new_text.size())));
  return mark + std::string(new_text) + "\xFF\xFEvelnora write" + fields + "\xFE\xFF";
}

// Closing records found by the next start, whose CRC-32 checks: only one over a library
// such as a write makes is finished. A file with one over any other text (forged, or bytes
// that happen to match) is not a write of ours: it is read as it stands, by a start that may
// write it and one that may not, and left byte for byte as it was.
TEST(ConfigSharing, OnlyAClosingRecordOverALibraryIsFinished) {
  TempFolder folder;
  const ProductLibrary old_library = {{"k0", product("k0")}, {"k1", product("k1")}};
  const ProductLibrary new_library = {{"new", product("new")}};
  ASSERT_NO_FATAL_FAILURE(testing::write_library(folder.config(), new_library));
  const std::string new_text = read_file(folder.config());
  ASSERT_NO_FATAL_FAILURE(testing::write_library(folder.config(), old_library));
  const std::string old_text = read_file(folder.config());
  ASSERT_LT(new_text.size(), old_text.size());

  enum class Left { as_it_was, new_library };
  struct Case {
    std::string what;
    bool marked;
    std::string new_text;
    Left left;
  };
  const Case cases[] = {
      {"a text that is not JSON", false, "not json", Left::as_it_was},
      {"JSON that loads as no library", false, R"({"product_library":[]})", Left::as_it_was},
      // As a write killed between its closing record and the copy to the front leaves it.
      {"a library after the mark", true, new_text, Left::new_library},
      // No write of ours leaves a checking record over such a text, mark or none.
      {"a text that is not JSON after the mark", true, "not json", Left::as_it_was},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = old_text + written_after(old_text.size(), c.marked, c.new_text);
    write_file(folder.config(), file);
    std::string expected;
    switch (c.left) {
      case Left::as_it_was:
        expected = "Failed to parse JSON from file: " + read_library(file).message();
        break;
      case Left::new_library:
        expected = json::Value::parse(library_compact(new_library)).dump();
        break;
    }
    const auto start = [&]() -> std::string {
      auto started = Settings::load_or_create(folder.location());
      // Keys sorted, as the expected texts' are.
      return started ? json::Value::parse(started->library_json()).dump() : started.message();
    };
    // A start that may not write the file reads it as it would be and leaves it so.
    fs::permissions(folder.path(), fs::perms(0555));
    fs::permissions(folder.config(), fs::perms(0444));
    const std::string read_only = testing::as_nobody(start);
    fs::permissions(folder.path(), fs::perms(0700));
    fs::permissions(folder.config(), fs::perms(0644));
    EXPECT_EQ(read_only, expected);
    EXPECT_EQ(read_file(folder.config()), file);

    EXPECT_EQ(start(), expected);
    EXPECT_EQ(read_file(folder.config()), c.left == Left::as_it_was ? file : new_text);
  }
}

enum class Traced { killed, ended, untraceable };

// Runs `change` in a child process traced by this one and kills it just before its
// `call`-th system call that writes, cuts, reserves room in or flushes a file.
// Answers whether it was killed so, or ended first, or could not be traced here.
Traced killed_before_call(int call, const std::function<Status()>& change) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::raise(SIGSTOP);
    ::_exit(change().ok() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFSTOPPED(status)) return Traced::untraceable;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int seen = 0;
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
    ::waitpid(child, &status, 0);
    signal = 0;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      return Traced::ended;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return Traced::untraceable;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    switch (info.entry.nr) {
      case SYS_write:
      case SYS_pwrite64:
      case SYS_writev:
      case SYS_ftruncate:
      case SYS_fallocate:
      case SYS_fsync:
      case SYS_fdatasync:
        if (++seen == call) {
          ::kill(child, SIGKILL);
          ::waitpid(child, &status, 0);
          return Traced::killed;
        }
    }
  }
}

// A change written in place (config.json has a second link), of a library large
// enough that its text goes in and is copied in several pieces, killed just before
// each of its calls that change or flush the file in turn: the next start reads the
// old library or the new one, and leaves the file holding just that. Once for a
// change that grows the file and once for one that shrinks it.
TEST(ConfigSharing, AnInPlaceChangeKilledBeforeAnyOfItsWritesLeavesTheOldOrTheNewLibrary) {
  TempFolder folder;
  const ProductLibrary without = testing::many_products(4000);
  InstalledProduct grown = product("grown");
  grown.description = std::string(100000, 'g');
  ProductLibrary with = without;
  with.emplace("grown", grown);
  ASSERT_NO_FATAL_FAILURE(testing::write_library(folder.config(), without));
  ASSERT_GT(fs::file_size(folder.config()), 1u << 20);
  fs::create_hard_link(folder.config(), folder.path() / "second-name.json");

  for (bool grow : {true, false}) {
    const ProductLibrary& old_library = grow ? without : with;
    const ProductLibrary& new_library = grow ? with : without;
    ASSERT_NO_FATAL_FAILURE(testing::write_library(folder.config(), old_library));
    const std::string before = read_file(folder.config());
    const auto change = [&] {
      Settings settings;
      return grow ? add(settings, grown, folder.location())
                  : settings.remove_product("grown", folder.location());
    };
    bool old_read = false;
    bool new_read = false;
    for (int call = 1;; ++call) {
      const Traced traced = killed_before_call(call, change);
      if (traced == Traced::untraceable)
        GTEST_SKIP() << "this machine does not let a test trace its child processes";
      if (traced == Traced::ended) break;
      auto started = Settings::load_or_create(folder.location());
      ASSERT_TRUE(started.ok()) << "killed before call " << call << ": " << started.message();
      const bool old_one = started->product_library == old_library;
      ASSERT_TRUE(old_one || started->product_library == new_library)
          << "killed before call " << call << ": neither the old nor the new library";
      (old_one ? old_read : new_read) = true;
      auto file = read_library(read_file(folder.config()));
      ASSERT_TRUE(file.ok()) << "killed before call " << call << ": " << file.message();
      EXPECT_EQ(file->library, started->product_library) << "killed before call " << call;
      EXPECT_EQ(fs::hard_link_count(folder.config()), 2u);
      write_file(folder.config(), before);
      ASSERT_LT(call, 10000) << "the change never ended";
    }
    // Killed both before its new text was whole and after.
    EXPECT_TRUE(old_read);
    EXPECT_TRUE(new_read);
  }
}

}  // namespace
}  // namespace velnora
