/*
 * Exercises the platform functions against the real process, file system and desktop opener: the
 * path of the running binary, which addresses and folders get opened, and the file address built
 * for a folder. To see what would be opened, a fixture sets up a temporary desktop configuration
 * whose handler is a script that appends its argument to a file, and the tests poll that file.
 * Environment variables and the current directory are changed on the way; both belong to the whole
 * process, so these tests cannot run side by side in threads.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace velnora {
namespace {

namespace fs = std::filesystem;

// The name is compared literally, so renaming the test executable means changing it here too.
TEST(Platform, ExecutablePathIsThisTestBinary) {
  auto path = platform::executable_path();
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "runtime_tests");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

// No fake desktop stands behind this test, so an address let through would go to whatever opener
// the machine has.
TEST(Platform, OpenUrlRefusesOtherSchemes) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "", "https", "ftp://x"}) {
    Status status = platform::open_url(url);
    EXPECT_FALSE(status.ok()) << url;
  }
}

// A desktop whose default handler for folders and web addresses only writes down
// what it was given, so the seam can be watched without a file manager or browser.
class FakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velnora-desktop-XXXXXX").string();
    // mkdtemp replaces the X's in place, which needs a writable buffer, and creates a directory of
    // its own for each test, so lines recorded by one cannot show up in another.
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    auto recorder = root_ / "record";
    // The script appends one line per call, and `%u` in the entry below passes a single address as
    // `$1`. The temporary stream closes at the end of the statement, so the script is complete
    // before anything runs it.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                            << (root_ / "opened.txt").string() << "'\n";
    // The stream creates the file without execute permission, and the script could not be started
    // without it.
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(root_ / "data" / "applications" / "velnora-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=inode/directory;x-scheme-handler/https;\n";
    // The entry above only declares what it can handle; this list makes it the default for folders
    // and https.
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=velnora-test-recorder.desktop\n"
        << "x-scheme-handler/https=velnora-test-recorder.desktop\n";
    // The generic desktop: no session of a known desktop, a display to hand things to.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID"})
      unsetenv(name);
    setenv("DISPLAY", ":99", 1);
    // Points the lookup of entries and defaults at the temporary tree, in place of the user's own.
    // The variables stay set after the test, and each SetUp aims them at its new `root_`.
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // What the handler was given, once `count` lines are there (or after 20 s).
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    // The handler is another process and may write after the opening call has returned, so the
    // file is reread from the start in each round; 400 rounds of 50 ms make the 20 s. A file that
    // does not exist yet reads as no lines. On timeout the lines found so far are returned, and
    // the caller's comparison fails.
    for (int wait = 0; wait < 400; ++wait) {
      lines.clear();
      std::ifstream in(root_ / "opened.txt");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  fs::path root_;
};

TEST_F(FakeDesktop, OpenFolderHandsTheFolderToTheDefaultHandler) {
  fs::create_directory(root_ / "Product Folder");
  platform::open_folder(root_ / "Product Folder");
  // The handler must get the plain path with its space, not a percent-encoded address.
  EXPECT_EQ(opened(1), std::vector<std::string>{(root_ / "Product Folder").string()});
}

// A folder whose name starts with "-" is still a folder, never an option of the opener.
TEST_F(FakeDesktop, OpenFolderNeverPassesAnOption) {
  fs::create_directory(root_ / "-h");
  auto previous = fs::current_path();
  // The relative "-h" names the folder only from inside `root_`. EXPECT rather than ASSERT below
  // lets the test go on to restore the directory after a failure.
  fs::current_path(root_);
  EXPECT_TRUE(platform::open_folder("-h"));
  fs::current_path(previous);
  EXPECT_EQ(opened(1), std::vector<std::string>{(root_ / "-h").string()});
}

// Web and mail addresses, files and cut-short names reach no handler; a folder
// whose name holds every awkward character reaches it unchanged.
TEST_F(FakeDesktop, OpenFolderOpensNothingButALocalFolder) {
  fs::create_directory(root_ / "plain");
  std::ofstream(root_ / "file.txt") << "x";
  // The last input is the existing folder `plain` followed by a NUL and "/x"; the explicit length
  // 4 carries the text past that NUL. Cut off there, it would name a real folder that nobody asked
  // for.
  for (std::string refused :
       {std::string("https://example.com/phish"), std::string("mailto:someone@example.com"),
        (root_ / "file.txt").string(), (root_ / "missing").string(), std::string(""),
        (root_ / "plain").string() + std::string("\0/x", 4)}) {
    EXPECT_FALSE(platform::open_folder(refused)) << refused;
  }
  fs::path awkward = root_ / "Kit 1 %41 #a?b=c&d 'q' \"q\" $(x) ü";
  fs::create_directory(awkward);
  EXPECT_TRUE(platform::open_folder(awkward));
  // One line in total is expected, so a refused input that had reached the handler before would
  // break the equality.
  EXPECT_EQ(opened(1), std::vector<std::string>{awkward.string()});
}

TEST(Platform, FolderAddressIsTheEncodedAbsoluteFolder) {
  std::string pattern = (fs::temp_directory_path() / "velnora-address-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  fs::create_directories(root / "a b%#?" / "ü");
  fs::create_directories(root / "back\\slash:x");
  fs::create_directory_symlink(root / "a b%#?", root / "link");
  // `root` goes in unencoded and unresolved, so the comparison relies on a temporary directory
  // whose path has no links and no characters that need encoding.
  std::string base = "file://" + root.string();
  // Encoding works on bytes: the space becomes %20, and ü, two bytes in UTF-8, becomes %C3%BC.
  // Links are followed step by step: `link` leads to `a b%#?`, `..` from there is `root`, and the
  // second `link` leads to the folder again.
  const std::pair<fs::path, std::string> cases[] = {
      {root / "a b%#?", base + "/a%20b%25%23%3F"},
      {root / "a b%#?" / "ü", base + "/a%20b%25%23%3F/%C3%BC"},
      {root / "link" / ".." / "link", base + "/a%20b%25%23%3F"},
      {root / "back\\slash:x", base + "/back%5Cslash%3Ax"},
  };
  for (const auto& [folder, expected] : cases) {
    auto address = platform::folder_address(folder);
    ASSERT_TRUE(address.ok()) << folder << ": " << address.message();
    EXPECT_EQ(*address, expected);
  }
  auto previous = fs::current_path();
  fs::current_path(root);
  auto relative = platform::folder_address("link");
  fs::current_path(previous);
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(*relative, base + "/a%20b%25%23%3F");
  // The length 8 keeps the text after the NUL; as a plain C string it would end at "/tmp".
  EXPECT_EQ(platform::folder_address(std::string("/tmp\0/x", 8)).message(),
            "file name contained an unexpected NUL byte");
  fs::remove_all(root);
}

// The address holds `&`, which would end a command if it passed through a shell unquoted, so it
// must arrive whole.
TEST_F(FakeDesktop, OpenUrlHandsTheAddressToTheDefaultHandler) {
  ASSERT_TRUE(platform::open_url("https://example.com/shop?a=1&b=2").ok());
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/shop?a=1&b=2"});
}

}  // namespace
}  // namespace velnora
