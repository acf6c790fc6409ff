#include "download/install_steps.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "../common/as_nobody.hpp"
#include "test_folder.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t size, char fill = 'x') {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SizeText, RoundsToTwoDecimalsWithTiesToEven) {
  const std::pair<std::uint64_t, const char*> table[] = {
      {0, "0.00 MB"},
      {1u << 20, "1.00 MB"},
      {1'500'000, "1.43 MB"},
      {1u << 17, "0.12 MB"},
      {3u << 17, "0.38 MB"},
      {(std::uint64_t{1} << 30) - 1, "1024.00 MB"},
      {std::uint64_t{1} << 30, "1.00 GB"},
      {(std::uint64_t{5} << 30) / 2, "2.50 GB"},
      {std::uint64_t{3} << 40, "3072.00 GB"},
  };
  for (const auto& [bytes, text] : table) EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(CoverCopyName, ReplacesEveryLowerCaseZipExtension) {
  const std::pair<const char*, const char*> table[] = {
      {"Kit.zip", "Kit.jpg"},
      {"Kit.zip.zip", "Kit.jpg.jpg"},
      {"Kit.ZIP", "Kit.ZIP"},
      {"Kit", "Kit"},
      {"a.zipper.zip", "a.jpgper.jpg"},
      {".zip", ".jpg"},
      {"", ""},
  };
  for (const auto& [name, copy] : table) EXPECT_EQ(cover_copy_name(name), copy) << name;
}

TEST(PlainComponent, AcceptsOneOrdinaryNameOnly) {
  const std::pair<std::string, bool> table[] = {
      {"Drum Kit 2", true}, {"..hidden", true},
      {"a.b", true},        {"", false},
      {".", false},         {"..", false},
      {"a/b", false},       {"a\\b", false},
      {"/abs", false},      {"\\abs", false},
      {"C:", false},        {"c:kit", false},
      {"\\\\?\\C:", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [name, plain] : table) EXPECT_EQ(is_plain_component(name), plain) << name;
}

class CoverImage : public ::testing::Test {
 protected:
  testing::TestFolder folder_;
  fs::path app_ = folder_ / "app";
  fs::path product_ = folder_ / "Product";
};

TEST_F(CoverImage, NoCoverLeavesAnEmptyPathAndStillMakesTmp) {
  fs::create_directories(product_);
  auto copy = copy_cover_image(app_, product_, "Kit.zip");
  ASSERT_TRUE(copy) << copy.message();
  EXPECT_TRUE(copy->empty());
  EXPECT_TRUE(fs::is_directory(app_ / "tmp"));
}

TEST_F(CoverImage, CopiesTheTopLevelCoverReplacingAnOlderCopy) {
  write_file(product_ / "CoverImage.jpg", 10, 'n');
  write_file(app_ / "tmp" / "Kit.jpg", 3, 'o');
  auto copy = copy_cover_image(app_, product_, "Kit.zip");
  ASSERT_TRUE(copy) << copy.message();
  EXPECT_EQ(*copy, app_ / "tmp" / "Kit.jpg");
  EXPECT_EQ(read_file(*copy), std::string(10, 'n'));
}

// The copy is written under a longer temporary name first; a copy name that takes the
// system's whole limit for one name must still be copied, and over an older copy too.
TEST_F(CoverImage, CopiesUnderANameOfTheLongestLengthAFileNameMayHave) {
  const std::string stem(251, 'K');
  write_file(product_ / "CoverImage.jpg", 10, 'n');
  for (int round = 0; round < 2; ++round) {
    auto copy = copy_cover_image(app_, product_, stem + ".zip");
    ASSERT_TRUE(copy) << copy.message();
    EXPECT_EQ(*copy, app_ / "tmp" / (stem + ".jpg"));
    EXPECT_EQ(read_file(*copy), std::string(10, 'n'));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(app_ / "tmp"), fs::directory_iterator()), 1);
}

TEST_F(CoverImage, ANestedCoverDoesNotCount) {
  write_file(product_ / "images" / "CoverImage.jpg", 10);
  auto copy = copy_cover_image(app_, product_, "Kit.zip");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->empty());
}

TEST_F(CoverImage, RefusesACopyNameThatLeavesTmp) {
  write_file(product_ / "CoverImage.jpg", 10);
  for (const char* name : {"../Kit.zip", "sub/Kit.zip", "..", ""}) {
    auto copy = copy_cover_image(app_, product_, name);
    EXPECT_FALSE(copy) << name;
  }
  EXPECT_TRUE(fs::is_directory(app_ / "tmp"));
  EXPECT_FALSE(fs::exists(app_ / "Kit.jpg"));
}

TEST_F(CoverImage, AFolderNamedLikeTheCoverFailsWithTheFileSystemsText) {
  fs::create_directories(product_ / "CoverImage.jpg");
  auto copy = copy_cover_image(app_, product_, "Kit.zip");
  ASSERT_FALSE(copy);
  EXPECT_NE(copy.message().find("(os error "), std::string::npos) << copy.message();
}

// A file system of 64 KiB mounted on `folder` for the life of this process, in a
// mount namespace of its own so nothing outlives it; mounted() is false where this
// process may not do so (not root).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
    mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// Limits the size of files this process writes, a write beyond failing with EFBIG;
// undone at the end of the scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Reinstalling on a full disk: the earlier cover stays whole and the answer names
// the full disk. Where no small file system can be mounted, a file size limit
// makes the copy fail instead.
TEST_F(CoverImage, AFailedCopyKeepsTheEarlierCoverWhole) {
  fs::create_directories(app_);
  SmallFileSystem small(app_);
  write_file(app_ / "tmp" / "Kit.jpg", 8192, 'o');
  write_file(product_ / "CoverImage.jpg", 256 * 1024, 'n');

  Result<fs::path> copy = make_error("not called");
  if (small.mounted()) {
    copy = copy_cover_image(app_, product_, "Kit.zip");
  } else {
    FileSizeLimit limit(16 * 1024);
    copy = copy_cover_image(app_, product_, "Kit.zip");
  }
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.message(), small.mounted() ? "No space left on device (os error 28)"
                                            : "File too large (os error 27)");
  EXPECT_EQ(read_file(app_ / "tmp" / "Kit.jpg"), std::string(8192, 'o'));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(app_ / "tmp")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{app_ / "tmp" / "Kit.jpg"});

  // With room again the new cover replaces the old one whole.
  fs::resize_file(product_ / "CoverImage.jpg", 16 * 1024 - 1);
  copy = copy_cover_image(app_, product_, "Kit.zip");
  ASSERT_TRUE(copy) << copy.message();
  EXPECT_EQ(read_file(app_ / "tmp" / "Kit.jpg"), std::string(16 * 1024 - 1, 'n'));
}

TEST(DirSize, SumsFilesAndNeverFollowsLinks) {
  testing::TestFolder folder;
  const fs::path product = folder / "Product";
  write_file(product / "a.bin", 1000);
  write_file(product / "sub" / "b.bin", 2345);
  write_file(product / "sub" / "deeper" / "c.bin", 7);
  fs::create_directories(product / "empty");
  const fs::path large = folder / "large";
  write_file(large / "huge.bin", 5'000'000);
  fs::create_directory_symlink(large, product / "link-to-large");
  fs::create_symlink(large / "huge.bin", product / "sub" / "link-to-file");

  auto size = dir_size(product);
  ASSERT_TRUE(size) << size.message();
  const std::uint64_t links = large.native().size() + (large / "huge.bin").native().size();
  EXPECT_EQ(*size, 1000u + 2345u + 7u + links);
}

// Nesting whose paths pass PATH_MAX and whose depth passes the usual limit of open files: made
// relative to open folders, as only such a walk can.
TEST(DirSize, MeasuresNestingDeeperThanAPathCanName) {
  testing::TestFolder folder;
  const fs::path product = folder / "Product";
  // The test folder's own clean-up goes by path, which this depth defeats.
  struct RemoveDeep {
    fs::path path;
    ~RemoveDeep() { std::system(("rm -rf '" + path.string() + "'").c_str()); }
  } remove_deep{product};
  write_file(product / "top.bin", 10);
  int fd = ::open(product.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  constexpr int kDepth = 2100;
  for (int level = 0; level < kDepth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
    if (level == kDepth / 2) {
      ASSERT_EQ(::mkdirat(fd, "side", 0755), 0);
    }
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  int file = ::openat(fd, "bottom.bin", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "123456789", 9), 9);
  ::close(file);
  ::close(fd);

  auto size = dir_size(product);
  ASSERT_TRUE(size) << size.message();
  EXPECT_EQ(*size, 10u + 9u);
}

// Folders that may be listed but not entered, as for anyone but their owner: the walk counts what
// their listings give (names, no sizes) and goes on. The root ignores permissions, so the walk runs
// as an ordinary user in a child.
TEST(DirSize, FoldersThatCanBeListedButNotEnteredCountWhatTheirListingGives) {
  testing::TestFolder folder;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  const fs::path product = folder / "Product";
  write_file(product / "a.bin", 1000);
  write_file(product / "locked" / "x.bin", 500);
  write_file(product / "locked" / "inner" / "y.bin", 70);
  fs::create_directories(product / "locked-empty");
  write_file(product / "sub" / "b.bin", 2345);
  write_file(product / "sub" / "deeper" / "c.bin", 7);
  write_file(product / "sub" / "deeper" / "locked" / "z.bin", 9);
  const auto listable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const char* locked : {"locked", "locked-empty", "sub/deeper/locked"})
    fs::permissions(product / locked, listable);

  const std::string text = testing::as_nobody([&] {
    auto size = dir_size(product);
    return size ? std::to_string(*size) : "failed: " + size.message();
  });
  EXPECT_EQ(text, std::to_string(1000 + 2345 + 7));
}

TEST(DirSize, AnythingButAFolderMeasuresZero) {
  testing::TestFolder folder;
  write_file(folder / "file.bin", 100);
  EXPECT_EQ(*dir_size(folder / "missing"), 0u);
  EXPECT_EQ(*dir_size(folder / "file.bin"), 0u);
}

}  // namespace
}  // namespace velnora
