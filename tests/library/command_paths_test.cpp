// Paths the page hands to commands, at their most awkward: special files, sizes a
// cover never has, NUL bytes, and folders that must never be deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "handler_fixture.hpp"
#include "lib/base64.hpp"
#include "lib/immediate_commands.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;
using json::Value;
using testing::Answer;
using testing::Caller;
using testing::product;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

void seed(const TempFolder& folder, const std::vector<std::string>& keys) {
  std::vector<InstalledProduct> products;
  for (const auto& key : keys) products.push_back(product(key));
  testing::seed_library(folder, products);
}

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, off_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(CommandPaths, ReadImageFileRefusesWhatIsNotASmallRegularFile) {
  TempFolder folder;
  Caller caller(folder);
  sparse_file(folder.path() / "huge.jpg", off_t{100} << 30);
  sparse_file(folder.path() / "over.jpg", static_cast<off_t>(kMaxImageFileBytes) + 1);
  const std::pair<std::string, std::string> cases[] = {
      {(folder.path() / "huge.jpg").string(),
       "The file is too large to be an image: 107374182400 bytes (at most 4194304)"},
      {(folder.path() / "over.jpg").string(),
       "The file is too large to be an image: 4194305 bytes (at most 4194304)"},
      {"/dev/null", "Not a regular file: the path names a character device"},
  };
  for (const auto& [path, expected] : cases) {
    Answer answer = caller.call("read_image_file", Value{{"path", path}});
    EXPECT_FALSE(answer.resolved) << path;
    EXPECT_EQ(answer.error, expected);
  }

  // A file of exactly the limit is read whole.
  sparse_file(folder.path() / "limit.jpg", static_cast<off_t>(kMaxImageFileBytes));
  Answer limit =
      caller.call("read_image_file", Value{{"path", (folder.path() / "limit.jpg").string()}});
  ASSERT_TRUE(limit.resolved) << limit.error;
  EXPECT_EQ(limit.value.get_ref<const std::string&>().size(), base64_length(kMaxImageFileBytes));
}

// Opening a FIFO must not wait for a writer: the page's thread would hang. A
// writer stands ready here, so a read that did wait would get its bytes instead.
TEST(CommandPaths, ReadImageFileNeitherWaitsOnNorReadsAFifo) {
  TempFolder folder;
  Caller caller(folder);
  fs::path fifo = folder.path() / "cover.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer may write after every reader has gone: an error, not the end of the process.
  auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Waits until some reader opens the FIFO, then writes and goes.
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "abc", 3);
      ::close(fd);
    }
  });
  Answer answer = caller.call("read_image_file", Value{{"path", fifo.string()}});
  // Lets the writer finish when the command did not open the FIFO for it.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(reader);
  std::signal(SIGPIPE, previous_handler);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.error, "Not a regular file: the path names a named pipe (FIFO)");
}

// Caps the address space a little above what the process maps now; undone at
// the end of the scope.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::size_t headroom) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    capped.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    setrlimit(RLIMIT_AS, &capped);
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }

 private:
  rlimit saved_{};
};

// The file is read into its answer and encoded there: a cover at the limit is read in
// little more room than its Base64 text, and with less the call is refused and the
// process goes on. Measured in a process of its own: address space that earlier tests'
// threads reserved for their heaps would hand the read room beyond the cap.
TEST(CommandPaths, ReadImageFileHoldsNothingButItsAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  sparse_file(folder.path() / "cover.jpg", static_cast<off_t>(kMaxImageFileBytes));
  const std::size_t answer_size = base64_length(kMaxImageFileBytes);
  const std::pair<std::size_t, bool> cases[] = {
      {answer_size + (2 << 20), true},  // far less than the file and its answer together
      {answer_size / 2, false},
  };
  const auto measure = [&] {
    for (const auto& [room, enough] : cases) {
      Result<std::string> answer = make_error("not called");
      {
        AddressSpaceCap cap(room);
        answer = read_image_file((folder.path() / "cover.jpg").string());
      }
      // 2^22 zero bytes: whole groups of zeros and one byte over.
      const bool as_expected =
          enough ? answer.ok() && *answer == std::string(answer_size - 2, 'A') + "=="
                 : !answer.ok() && answer.message() == "Not enough memory to read the file";
      if (!as_expected) {
        std::fprintf(stderr, "room %zu: %s\n", room,
                     answer.ok() ? "answered" : answer.message().c_str());
        std::_Exit(1);
      }
    }
    std::_Exit(0);
  };
  EXPECT_EXIT(measure(), ::testing::ExitedWithCode(0), "");
}

// The system's calls would cut a name at its NUL byte and reach another file.
TEST(CommandPaths, NamesWithANulByteAreRefusedAndTouchNothing) {
  TempFolder folder;
  seed(folder, {"k1"});
  Caller caller(folder);
  fs::path victim = folder.path() / "victim";
  fs::create_directories(victim / "not" / "this");
  write_file(victim / "kick.wav", "RIFF");
  const std::string nul("\0", 1);
  const std::string before = read_file(folder.config());

  Answer valid = caller.call("validate_path", Value{{"path", victim.string() + nul + "/not"}});
  ASSERT_TRUE(valid.resolved);
  EXPECT_EQ(valid.value, false);

  struct Case {
    std::string command;
    Value arguments;
  };
  const Case cases[] = {
      {"read_image_file", Value{{"path", (victim / "kick.wav").string() + nul + ".jpg"}}},
      {"change_install_path",
       Value{{"params", {{"productKey", "k1"}, {"newInstallPath", victim.string() + nul + "/x"}}}}},
      {"delete_installation",
       Value{{"params", Value::array({"k1", victim.string() + nul + "/not/this", true})}}},
      {"delete_installation",
       Value{{"params", Value::array({"k1", victim.string() + nul + "/not/this", false})}}},
      {"download_product",
       Value{{"params", {{"downloadId", "d1"}, {"installDir", victim.string() + nul + "/x"}}}}},
  };
  for (const auto& c : cases) {
    Answer answer = caller.call(c.command, c.arguments);
    EXPECT_FALSE(answer.resolved) << c.command;
    EXPECT_EQ(answer.error, "file name contained an unexpected NUL byte") << c.command;
  }
  EXPECT_EQ(read_file(victim / "kick.wav"), "RIFF");
  EXPECT_TRUE(fs::is_directory(victim / "not" / "this"));
  EXPECT_EQ(read_file(folder.config()), before);
  EXPECT_TRUE(caller.state->lock()->settings().product_library.contains("k1"));

  // open_folder answers null as always, having opened nothing.
  Answer opened = caller.call("open_folder", Value{{"path", victim.string() + nul + "/x"}});
  ASSERT_TRUE(opened.resolved);
  EXPECT_TRUE(opened.value.is_null());
}

// Sets HOME for the scope.
class HomeFolder {
 public:
  explicit HomeFolder(const fs::path& home) {
    if (const char* previous = std::getenv("HOME")) previous_ = previous;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeFolder() {
    if (previous_)
      setenv("HOME", previous_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::optional<std::string> previous_;
};

// Only a folder is deleted, and never a home folder or one above it: a home or a
// folder above it is refused and its entry kept, as is a link to a folder, with or
// without a slash after it (deleting it would leave the files, and the entry with
// them); a file is left alone, and the entry goes all the same.
TEST(CommandPaths, DeleteFilesRemovesOnlyAFolderBelowTheHome) {
  TempFolder folder;
  fs::path top = folder.path() / "top";
  fs::path home = top / "home";
  HomeFolder set_home(home);
  fs::path kit = home / "Products" / "Kit";
  fs::create_directories(kit / "Samples");
  write_file(kit / "Samples" / "kick.wav", "RIFF");
  write_file(home / "notes.txt", "mine");
  fs::create_directory_symlink(kit, home / "kit-link");
  fs::create_directory(home / "sub");

  struct Case {
    std::string install_path;
    std::string refusal;  // after `Nothing was deleted: "<path>" `; empty: answered null
    bool deleted;         // whether `kit` goes
  };
  const std::string holds_home = "is or holds your home folder" + testing::kKeptEntry;
  const std::string links_to_kit = testing::a_link_to(kit.string(), kit.string());
  const Case cases[] = {
      {(home / "notes.txt").string(), "", false},
      {(home / "kit-link").string(), links_to_kit, false},
      {(home / "kit-link").string() + "/", links_to_kit, false},
      {home.string(), holds_home, false},
      {(home / "sub" / "..").string(), holds_home, false},
      {top.string(), holds_home, false},
      {kit.string(), "", true},
  };
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < std::size(cases); ++i) keys.push_back("k" + std::to_string(i));
  seed(folder, keys);
  Caller caller(folder);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Answer answer = caller.call("delete_installation",
                                Value{{"params", Value::array({keys[i], c.install_path, true})}});
    const bool refused = !c.refusal.empty();
    if (refused) {
      EXPECT_FALSE(answer.resolved) << c.install_path;
      EXPECT_EQ(answer.error, "Nothing was deleted: \"" + c.install_path + "\" " + c.refusal);
    } else {
      EXPECT_TRUE(answer.resolved) << c.install_path << ": " << answer.error;
    }
    EXPECT_EQ(fs::exists(kit / "Samples" / "kick.wav"), !c.deleted) << c.install_path;
    EXPECT_EQ(read_file(home / "notes.txt"), "mine") << c.install_path;
    EXPECT_TRUE(fs::is_symlink(home / "kit-link")) << c.install_path;
    EXPECT_TRUE(fs::exists(folder.config())) << c.install_path;
    EXPECT_EQ(caller.state->lock()->settings().product_library.contains(keys[i]), refused)
        << c.install_path;
    EXPECT_EQ(Settings::load(folder.location())->product_library.contains(keys[i]), refused)
        << c.install_path;
  }
  EXPECT_FALSE(fs::exists(kit));
  EXPECT_TRUE(fs::is_directory(home / "Products"));
}

// Removing with files never takes what is not the product's own: a folder that
// holds another product's folder or the application's, however the path reaches
// it, is refused and nothing goes, as is a folder holding the home through a link;
// a link in the last part, "L/." included, is refused and left alone with what it
// leads to; the product's own folder goes.
TEST(CommandPaths, DeleteFilesNeverTakesAnotherProductTheApplicationOrAHome) {
  // The test's folder and the application's folder as the refusal names them.
  const std::string kTop = "<top>";
  const std::string kApp = "<app>";
  const auto kept = [](const std::string& why) { return why + testing::kKeptEntry; };
  const std::string holds_b = kept("is or holds the folder of another installed product, \"B\"");
  const std::string holds_app = kept("is or holds this application's own folder (\"<app>\")");
  const std::string links_to_other = testing::a_link_to("other", "<top>/other");
  struct Case {
    std::string install_path;  // below the test's folder
    std::string refusal;       // after `Nothing was deleted: "<path>" `; empty: answered null
    bool a_deleted;            // whether product A's folder goes
  };
  const Case cases[] = {
      {"products", holds_b, false},
      {"products/A/..", holds_b, false},
      {"products-link/A/..", holds_b, false},
      {"apps/velnora", holds_app, false},
      {"apps", holds_app, false},
      {"apps/velnora/..", holds_app, false},
      {"other-link", links_to_other, false},
      {"other-link/", links_to_other, false},
      {"other-link/.", links_to_other, false},
      {"other-link/./", links_to_other, false},
      {"gone-link", kept("is a link to \"gone\", which leads to no folder"), false},
      // Reconnecting to another product's folder would only be refused: that is said instead.
      {"b-link",
       kept("is a link to \"products/B\", and \"<top>/products/B\" is or holds the folder of "
            "another installed product, \"B\""),
       false},
      {"h", kept("is or holds your home folder"), false},
      {"products/A", "", true},
      {"products-link/A/.", "", true},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const fs::path top = folder.path();
    const fs::path app = top / "apps" / "velnora";
    fs::create_directories(app);
    write_file(app / "velnora-installer", "ELF");
    for (const char* name : {"A", "B"}) {
      fs::create_directories(top / "products" / name);
      write_file(top / "products" / name / "kick.wav", name);
    }
    fs::create_directory_symlink("products", top / "products-link");
    fs::create_directories(top / "other");
    write_file(top / "other" / "mine.txt", "mine");
    fs::create_directory_symlink("other", top / "other-link");
    fs::create_directory_symlink("gone", top / "gone-link");
    fs::create_directory_symlink("products/B", top / "b-link");
    // The home as set goes through a link: h/user leads to data/user.
    fs::create_directories(top / "data" / "user");
    write_file(top / "data" / "user" / "notes.txt", "notes");
    fs::create_directories(top / "h");
    fs::create_directory_symlink("../data/user", top / "h" / "user");
    HomeFolder set_home(top / "h" / "user");

    const ConfigLocation location = ConfigLocation::in_folder(app);
    InstalledProduct a = product("a", "A");
    a.install_path = (top / "products" / "A").string();
    InstalledProduct b = product("b", "B");
    b.install_path = (top / "products" / "B").string();
    ASSERT_NO_FATAL_FAILURE(testing::seed_library(location, {a, b}));
    Caller caller(location);

    const std::string install_path = (top / c.install_path).string();
    Answer answer = caller.call("delete_installation",
                                Value{{"params", Value::array({"a", install_path, true})}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer.resolved) << c.install_path << ": " << answer.error;
    } else {
      EXPECT_FALSE(answer.resolved) << c.install_path;
      std::string refusal = c.refusal;
      for (const auto& [name, folder] : {std::pair{kTop, top}, std::pair{kApp, app}})
        if (auto at = refusal.find(name); at != std::string::npos)
          refusal.replace(at, name.size(), folder.string());
      EXPECT_EQ(answer.error, "Nothing was deleted: \"" + install_path + "\" " + refusal);
    }
    EXPECT_EQ(fs::exists(top / "products" / "A" / "kick.wav"), !c.a_deleted) << c.install_path;
    EXPECT_EQ(read_file(top / "products" / "B" / "kick.wav"), "B") << c.install_path;
    EXPECT_EQ(read_file(app / "velnora-installer"), "ELF") << c.install_path;
    EXPECT_EQ(read_file(top / "other" / "mine.txt"), "mine") << c.install_path;
    EXPECT_EQ(read_file(top / "data" / "user" / "notes.txt"), "notes") << c.install_path;
    EXPECT_TRUE(fs::is_symlink(top / "h" / "user")) << c.install_path;
    EXPECT_TRUE(fs::is_symlink(top / "other-link")) << c.install_path;
    EXPECT_TRUE(fs::is_symlink(top / "gone-link")) << c.install_path;
    // A refusal keeps the entry, in the file and in memory; anything else removes it.
    const bool entry_stays = !c.refusal.empty();
    EXPECT_EQ(Settings::load(location).value().product_library.contains("a"), entry_stays)
        << c.install_path;
    EXPECT_EQ(caller.state->lock()->settings().product_library.contains("a"), entry_stays)
        << c.install_path;
    EXPECT_TRUE(caller.state->lock()->settings().product_library.contains("b"));
  }
}

// config.json may link to a library file kept elsewhere: a folder that is or holds
// that file is refused like the application's own, and the library stays whole.
TEST(CommandPaths, DeleteFilesNeverTakesTheLibraryFileThatConfigJsonLinksTo) {
  for (const std::string removed : {"library", "library/."}) {
    TempFolder folder;
    const fs::path top = folder.path();
    const fs::path app = top / "apps" / "velnora";
    fs::create_directories(app);
    fs::create_directories(top / "library");
    write_file(top / "library" / "config.json", R"({"product_library":{}})");
    fs::create_symlink(top / "library" / "config.json", app / "config.json");
    const ConfigLocation location = ConfigLocation::in_folder(app);
    InstalledProduct a = product("a", "A");
    a.install_path = (top / "library").string();
    ASSERT_NO_FATAL_FAILURE(testing::seed_library(location, {a, product("b", "B")}));
    Caller caller(location);

    const std::string install_path = (top / removed).string();
    Answer answer = caller.call("delete_installation",
                                Value{{"params", Value::array({"a", install_path, true})}});
    EXPECT_FALSE(answer.resolved) << removed;
    EXPECT_EQ(answer.error, "Nothing was deleted: \"" + install_path +
                                "\" is or holds this application's library file (\"" +
                                (top / "library" / "config.json").string() + "\")" +
                                testing::kKeptEntry);
    auto stored = Settings::load(location);
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_TRUE(stored->product_library.contains("a")) << removed;
    EXPECT_TRUE(stored->product_library.contains("b")) << removed;
    EXPECT_TRUE(fs::is_symlink(app / "config.json"));
  }
}

}  // namespace
}  // namespace velnora
