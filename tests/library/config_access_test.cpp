// config.json where the program's rights are not the usual ones: a folder that
// takes no new file while the file itself can be written, and a config.json that
// is, or links to, a device or a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "../common/as_nobody.hpp"
#include "installer_context/installer_context.hpp"
#include "lib/library_commands.hpp"
#include "library_fixture.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;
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
