#include "zip/extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velnora {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "velnora-zip-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything under `root`: folders as "name/" with no content, links as "-> target".
Tree read_tree(const fs::path& root, bool folders = true) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_symlink())
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) {
      if (folders) tree[rel + "/"] = "";
    } else
      tree[rel] = read_file(it->path());
  }
  return tree;
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made by the zip_make_archives test that CTest runs first (make_archives.py).
    ASSERT_TRUE(fs::exists(archive("tree"))) << "run make_archives.py " << ZIP_TEST_ARCHIVES;
    work_ = make_temp_folder();
    product_ = work_ / "product";
    fs::create_directory(product_);
  }
  void TearDown() override { fs::remove_all(work_); }

  static fs::path archive(const std::string& name) { return fs::path(ZIP_TEST_ARCHIVES) / name; }

  // Unpacks from a heap buffer, as a part held in memory is.
  Status extract(const std::string& name, const fs::path& into) {
    std::string bytes = read_file(archive(name));
    std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
    return extract_archive(buffer, into);
  }
  Status extract(const std::string& name) { return extract(name, product_); }

  // Nothing may appear beside the product folder or in the folder the archives point at.
  void expect_nothing_outside() {
    EXPECT_EQ(read_tree(work_, false).count("evil.txt"), 0u);
    EXPECT_FALSE(fs::exists(archive("evil.txt")));
    for (const auto& e : fs::directory_iterator(work_)) EXPECT_EQ(e.path(), product_);
  }

  fs::path work_;
  fs::path product_;
};

// Every compression method and container form unpacks to the same files as the source tree, from a
// heap buffer and from a file.
class MethodTest : public ZipTest,
                   public ::testing::WithParamInterface<std::tuple<const char*, bool>> {};

TEST_P(MethodTest, UnpacksTheSourceTree) {
  auto [name, from_file] = GetParam();
  Status st = from_file ? extract_archive_file(archive(name), product_) : extract(name);
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(read_tree(product_, false), read_tree(archive("tree"), false));
}

INSTANTIATE_TEST_SUITE_P(Archives, MethodTest,
                         ::testing::Combine(::testing::Values("zip-store.zip", "zip-deflate.zip",
                                                              "zip-bzip2.zip", "7z-deflate64.zip",
                                                              "7z-lzma.zip", "py-lzma.zip",
                                                              "7z-xz.zip", "zstd.zip", "zip64.zip",
                                                              "descriptor.zip", "descriptor64.zip"),
                                            ::testing::Bool()));

struct Case {
  const char* archive;
  std::string error;  // empty when the extraction succeeds
  bool error_is_prefix;
  Tree product;  // the product folder afterwards
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.archive; }

class CaseTest : public ZipTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CaseTest, EndsAsExpected) {
  const Case& c = GetParam();
  Status st = extract(c.archive);
  if (c.error.empty()) {
    EXPECT_TRUE(st) << st.message();
  } else {
    ASSERT_FALSE(st);
    if (c.error_is_prefix)
      EXPECT_THAT(st.message(), ::testing::StartsWith(c.error));
    else
      EXPECT_EQ(st.message(), c.error);
  }
  EXPECT_EQ(read_tree(product_), c.product);
  expect_nothing_outside();
}

const std::string kFirst = "written before the failure";
const std::string kOutside = " points outside the product folder";

INSTANTIATE_TEST_SUITE_P(
    Archives, CaseTest,
    ::testing::Values(
        Case{"empty.zip", "", false, {}},
        Case{"folders.zip",
             "",
             false,
             {{"a/", ""}, {"a/one.txt", "one"}, {"x/", ""}, {"x/y/", ""}, {"x/y/two.txt", "two"}}},
        Case{"names.zip",
             "",
             false,
             {{"caf\u00e9 \u00a3.txt", "cp437"},
              {"na\u00efve/", ""},
              {"na\u00efve/日本.txt", "utf8"}}},
        Case{"symlink-plain.zip", "", false, {{"link", "/etc/passwd"}}},
        Case{"slip.zip",
             "entry name \"sub/../../evil.txt\"" + kOutside,
             false,
             {{"first.txt", kFirst}}},
        Case{"absolute.zip", "entry name \"/", true, {{"first.txt", kFirst}}},
        Case{"drive.zip", "entry name \"C:evil.txt\"" + kOutside, false, {{"first.txt", kFirst}}},
        Case{"backslash-slip.zip",
             "entry name \"sub\\..\\..\\evil.txt\"" + kOutside,
             false,
             {{"first.txt", kFirst}}},
        Case{"backslash-root.zip",
             "entry name \"\\evil.txt\"" + kOutside,
             false,
             {{"first.txt", kFirst}}},
        Case{"crc.zip", "Invalid checksum", false, {{"crc.txt", repeat("checksum me ", 1000)}}},
        Case{"longer-than-declared.zip",
             "invalid Zip archive: \"bomb.bin\" holds more data than its declared size",
             false,
             {}},
        Case{"shorter-than-declared.zip",
             "invalid Zip archive: \"short.bin\" holds less data than its declared size",
             false,
             {}},
        Case{"stored-sizes-differ.zip",
             "invalid Zip archive: \"s.bin\" holds more data than its declared size",
             false,
             {}},
        Case{"overlap.zip",
             "invalid Zip archive: entries \"a.txt\" and \"a.txt\" overlap",
             false,
             {}},
        Case{"overlap-inside.zip",
             "invalid Zip archive: entries \"a.txt\" and \"b.txt\" overlap",
             false,
             {}},
        Case{"local-past-end.zip", "i/o error: ", true, {}},
        Case{"truncated.zip", "invalid Zip archive: ", true, {}},
        Case{"not-a-zip.zip", "invalid Zip archive: ", true, {}},
        Case{"bad-utf8.zip", "invalid Zip archive: ", true, {}},
        Case{"damaged-deflate.zip", "damaged deflate data: ", true, {}},
        Case{"damaged-deflate-stream.zip", "damaged deflate data: ", true, {}},
        Case{"shorter-than-declared-stream.zip",
             "invalid Zip archive: \"short.bin\" holds less data than its declared size",
             false,
             {}},
        Case{"method-98.zip",
             "unsupported Zip archive: compression method 98 of \"p.bin\" is not supported",
             false,
             {{"first.txt", kFirst}}},
        Case{"method-20.zip", "unsupported Zip archive: ", true, {}},
        Case{"encrypted.zip", "unsupported Zip archive: encrypted file", true, {}}));

// A link entry pointing at the archives' folder, then an entry under the link: the link became a
// plain file holding its target, so nothing can be written through it.
TEST_F(ZipTest, SymlinkEntryFollowedByAnEntryUnderIt) {
  Status st = extract("symlink-escape.zip");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "failed to create folder \"link\": Not a directory");
  EXPECT_EQ(read_tree(product_), (Tree{{"link", archive("").parent_path().string()}}));
  expect_nothing_outside();
}

TEST_F(ZipTest, ExistingLinkInTheProductFolderIsNotFollowed) {
  fs::path outside = work_ / "outside";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, product_ / "x");
  std::ofstream(outside / "keep.txt") << "mine";
  fs::create_directory(product_ / "a");
  fs::create_symlink(outside / "keep.txt", product_ / "a" / "one.txt");

  Status st = extract("folders.zip");
  ASSERT_FALSE(st);
  EXPECT_THAT(st.message(), ::testing::StartsWith("failed to create folder \"x\": "));
  // The file's link was replaced by the entry's data; the file it pointed at is untouched.
  EXPECT_EQ(read_tree(product_ / "a"), (Tree{{"one.txt", "one"}}));
  EXPECT_EQ(read_tree(outside), (Tree{{"keep.txt", "mine"}}));
}

TEST_F(ZipTest, ExistingFileIsReplacedWhole) {
  fs::create_directory(product_ / "a");
  std::ofstream(product_ / "a" / "one.txt") << "an older and longer content";
  ASSERT_TRUE(extract("folders.zip"));
  EXPECT_EQ(read_file(product_ / "a" / "one.txt"), "one");
}

TEST_F(ZipTest, LargeDeflateEntryStreams) {
  Status st = extract("large-deflate.zip");
  ASSERT_TRUE(st) << st.message();
  std::string big = read_file(product_ / "big.bin");
  ASSERT_EQ(big.size(), 40u * 1024 * 1024 + 4);
  EXPECT_EQ(big.substr(big.size() - 6), std::string("\xfe\xfftail", 6));
}

// Two parts writing one path at the same time: the file ends as one part's data, never a mix.
TEST_F(ZipTest, PartsWritingTheSamePathNeverInterleave) {
  for (int round = 0; round < 5; ++round) {
    Status a, b;
    std::thread ta([&] { a = extract("same-a.zip"); });
    std::thread tb([&] { b = extract("same-b.zip"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.message();
    ASSERT_TRUE(b) << b.message();
    std::string data = read_file(product_ / "same.bin");
    ASSERT_EQ(data.size(), 8u << 20);
    EXPECT_TRUE(data == std::string(8 << 20, 'A') || data == std::string(8 << 20, 'B'));
    EXPECT_EQ(read_tree(product_).size(), 1u);  // no temporary file left behind
  }
}

std::pair<int, std::string> run_devtool(const std::string& args) {
  std::string cmd = std::string(DEVTOOL_PATH) + " extract " + args + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string output;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  int status = pclose(pipe);
  return {WEXITSTATUS(status), output};
}

TEST_F(ZipTest, DevtoolUnpacksSilentlyOrPrintsTheError) {
  auto [ok_code, ok_output] =
      run_devtool(archive("zip-deflate.zip").string() + " " + (product_ / "new").string());
  EXPECT_EQ(ok_code, 0);
  EXPECT_EQ(ok_output, "");
  EXPECT_EQ(read_tree(product_ / "new", false), read_tree(archive("tree"), false));

  auto [bad_code, bad_output] =
      run_devtool(archive("crc.zip").string() + " " + (product_ / "crc").string());
  EXPECT_EQ(bad_code, 1);
  EXPECT_EQ(bad_output, "Invalid checksum\n");
}

}  // namespace
}  // namespace velnora
