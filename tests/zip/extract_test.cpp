#include "zip/extract.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <lzma.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, to check what a test entry declares
#include <zstd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "zip_writer.hpp"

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
const std::string kTooLong =
    " is too long: its path in the product folder passes the system's limit";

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
        Case{"reordered.zip", "", false, {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"c.txt", "cccc"}}},
        Case{"reordered-overlap.zip",
             "invalid Zip archive: entries \"a.txt\" and \"b.txt\" overlap",
             false,
             {}},
        // Seen only in the local header, read when its entry is unpacked.
        Case{"local-overlap.zip",
             "invalid Zip archive: entries \"a.txt\" and \"b.txt\" overlap",
             false,
             {{"first.txt", kFirst}}},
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
        Case{"encrypted.zip", "unsupported Zip archive: encrypted file", true, {}},
        // Refused before anything is written, the entry before it included.
        Case{"deep.zip", "entry name \"d/d/d/", true, {}},
        Case{"long-name.zip",
             "entry name \"" + std::string(256, 'n') + ".txt\"" + kTooLong,
             false,
             {}}));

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

struct ChildEnd {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string output;  // standard output and error
  long peak_kib = 0;   // peak resident memory
};

// Runs `velnora-devtool extract ARCHIVE FOLDER` in a child process with the given resource limits.
ChildEnd run_devtool(const fs::path& archive, const fs::path& folder,
                     std::vector<std::pair<int, rlim_t>> limits = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (auto [resource, value] : limits) {
      rlimit limit{value, value};
      ::setrlimit(resource, &limit);
    }
    ::execl(DEVTOOL_PATH, DEVTOOL_PATH, "extract", archive.c_str(), folder.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ChildEnd end;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) end.output.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.peak_kib = usage.ru_maxrss;
  return end;
}

TEST_F(ZipTest, DevtoolUnpacksSilentlyOrPrintsTheError) {
  auto ok = run_devtool(archive("zip-deflate.zip"), product_ / "new");
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.output, "");
  EXPECT_EQ(read_tree(product_ / "new", false), read_tree(archive("tree"), false));

  auto bad = run_devtool(archive("crc.zip"), product_ / "crc");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.output, "Invalid checksum\n");
}

// A path of exactly the system's limit (with its terminating NUL) unpacks; one byte more is
// refused before even the product folder is made.
TEST_F(ZipTest, PathsUpToTheSystemLimitUnpackLongerOnesAreRefusedUpFront) {
  const std::size_t name = 19 * 201 + 5;  // the entry name of long-path.zip
  const std::size_t base = fs::absolute(work_).native().size();
  ASSERT_LT(base + 1 + 1 + name, std::size_t{PATH_MAX});
  const std::size_t pad = PATH_MAX - 1 - name - 1 - base - 1;
  ASSERT_GE(pad, 1u);
  ASSERT_LE(pad, 254u);

  const fs::path fits = work_ / std::string(pad, 'p');
  Status st = extract("long-path.zip", fits);
  ASSERT_TRUE(st) << st.message();
  EXPECT_EQ(read_file(fits / (repeat(std::string(200, 'a') + "/", 19) + "f.txt")), "fits");

  const fs::path longer = work_ / std::string(pad + 1, 'q');
  st = extract("long-path.zip", longer);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.message(), ::testing::EndsWith(kTooLong));
  EXPECT_FALSE(fs::exists(longer));

  st = extract("deep.zip", work_ / "deep");
  EXPECT_FALSE(st);
  EXPECT_FALSE(fs::exists(work_ / "deep"));
}

// The extraction is ended while it writes an entry (by going past a file size limit, whose signal
// ends the process as a kill would): the entry before it stays, nothing part-written is left.
TEST_F(ZipTest, KilledExtractionLeavesNoPartWrittenFile) {
  auto end = run_devtool(archive("whole.zip"), product_, {{RLIMIT_FSIZE, 1 << 20}});
  ASSERT_EQ(end.signal, SIGXFSZ) << end.output;
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(product_))
    names.push_back(file.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("first.txt"));
  EXPECT_EQ(read_file(product_ / "first.txt"), kFirst);
}

constexpr rlim_t kMiB = 1 << 20;

// The smallest address-space limit, in whole MiB, under which the tool unpacks an empty archive
// into `scratch`; 0 when none up to 1 GiB does.
rlim_t smallest_working_limit(const fs::path& empty_archive, const fs::path& scratch) {
  for (rlim_t limit = 16 * kMiB; limit < 1024 * kMiB; limit += kMiB) {
    fs::remove_all(scratch);
    if (run_devtool(empty_archive, scratch, {{RLIMIT_AS, limit}}).exit_code == 0) return limit;
  }
  return 0;
}

// Under every address-space limit from where the tool just starts up to where the extraction
// succeeds, running out of memory fails the extraction with a message; the process never aborts.
TEST_F(ZipTest, RunningOutOfMemoryFailsTheExtractionNeverTheProcess) {
  const rlim_t start = smallest_working_limit(archive("empty.zip"), product_ / "start");
  ASSERT_NE(start, 0u) << "the tool does not start under any limit tried";

  const std::regex out_of_memory("(out of memory|.*: Cannot allocate memory)[a-z ]*\\n");
  bool succeeded = false;
  for (rlim_t limit = start + kMiB; limit < start + 128 * kMiB && !succeeded; limit += kMiB / 8) {
    fs::remove_all(product_ / "many");
    auto end = run_devtool(archive("many.zip"), product_ / "many", {{RLIMIT_AS, limit}});
    ASSERT_EQ(end.signal, 0) << "at " << limit / 1024 << " KiB: " << end.output;
    succeeded = end.exit_code == 0;
    if (!succeeded) {
      ASSERT_TRUE(end.exit_code == 1 && std::regex_match(end.output, out_of_memory))
          << "at " << limit / 1024 << " KiB: " << end.output;
    }
  }
  EXPECT_TRUE(succeeded);
  EXPECT_EQ(read_file(product_ / "many" / "f" / ("29999-" + std::string(60, 'n') + ".txt")),
            std::string(10, 'x'));
}

// 64 MiB of small files read from the archive file: only a small buffer of it is ever resident.
TEST_F(ZipTest, ArchiveFileIsNotHeldInMemory) {
  auto small = run_devtool(archive("empty.zip"), product_ / "empty");
  ASSERT_EQ(small.exit_code, 0) << small.output;
  auto large = run_devtool(archive("small-files.zip"), product_ / "small");
  ASSERT_EQ(large.exit_code, 0) << large.output;
  EXPECT_LT(large.peak_kib, small.peak_kib + 24 * 1024);
  EXPECT_EQ(read_file(product_ / "small" / "s" / "63" / "16383.bin").size(), 4096u);
}

// Appends the `bytes` low bytes of `value`, least significant first, as ZIP records hold numbers.
void append_le(std::string& to, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes, record by record as a streaming writer does, a ZIP64 archive of `count` empty folder
// entries between two empty files, "first.txt" and "last.txt"; with `last_first` the central
// directory lists "last.txt" first.
void write_many_empty_entries(const fs::path& path, std::uint64_t count, bool last_first = false) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  std::string record;
  auto put = [&](std::uint64_t value, int bytes) { append_le(record, value, bytes); };
  auto write_record = [&](const std::string& name) {
    record += name;
    std::fwrite(record.data(), 1, record.size(), out);
    record.clear();
  };
  auto name_of = [&](std::uint64_t index) -> std::string {
    return index == 0 ? "first.txt" : index == count + 1 ? "last.txt" : "d/";
  };
  // Local records: fixed fields, then the name; no data.
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < count + 2; ++i) {
    const std::string name = name_of(i);
    put(0x04034b50, 4), put(20, 2), put(0, 2), put(0, 2), put(0, 4);
    put(0, 4), put(0, 4), put(0, 4), put(name.size(), 2), put(0, 2);
    write_record(name);
    offset += 30 + name.size();
  }
  const std::uint64_t directory = offset;
  auto central = [&](std::uint64_t index, std::uint64_t local) {
    const std::string name = name_of(index);
    put(0x02014b50, 4), put(45, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 4);
    put(0, 4), put(0, 4), put(0, 4), put(name.size(), 2), put(0, 2), put(0, 2);
    put(0, 2), put(0, 2), put(0, 4), put(local, 4);
    write_record(name);
    offset += 46 + name.size();
  };
  const std::uint64_t last_local = directory - 30 - name_of(count + 1).size();
  if (last_first) central(count + 1, last_local);
  std::uint64_t local = 0;
  for (std::uint64_t i = 0; i < count + (last_first ? 1 : 2); ++i) {
    central(i, local);
    local += 30 + name_of(i).size();
  }
  const std::uint64_t end64 = offset;
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(count + 2, 8), put(count + 2, 8), put(end64 - directory, 8), put(directory, 8);
  put(0x07064b50, 4), put(0, 4), put(end64, 8), put(1, 4);
  put(0x06054b50, 4), put(0, 2), put(0, 2), put(0xFFFF, 2), put(0xFFFF, 2);
  put(0xFFFFFFFF, 4), put(0xFFFFFFFF, 4), put(0, 2);
  write_record("");
  ASSERT_EQ(std::fclose(out), 0);
}

// Millions of entries unpack within a small memory limit: the directory is never held whole.
TEST_F(ZipTest, MillionsOfEntriesUnpackInLittleMemory) {
  const fs::path many = work_ / "many-empty.zip";
  write_many_empty_entries(many, 3'000'000);
  const rlim_t start = smallest_working_limit(archive("empty.zip"), product_ / "start");
  ASSERT_NE(start, 0u) << "the tool does not start under any limit tried";
  auto small = run_devtool(archive("empty.zip"), product_ / "empty");
  ASSERT_EQ(small.exit_code, 0) << small.output;

  // Held whole, the entries would take some 200 MiB.
  auto end = run_devtool(many, product_ / "many", {{RLIMIT_AS, start + 16 * kMiB}});
  ASSERT_EQ(end.exit_code, 0) << end.output;
  EXPECT_EQ(end.output, "");
  EXPECT_LT(end.peak_kib, small.peak_kib + 12 * 1024);
  EXPECT_EQ(read_tree(product_ / "many"), (Tree{{"d/", ""}, {"first.txt", ""}, {"last.txt", ""}}));
}

// A directory out of the order of its entries' data is sorted, which holds 24 bytes an entry:
// beyond a set number of entries it is refused before anything is written.
TEST_F(ZipTest, AHugeDirectoryOutOfOrderIsRefusedWithItsLimit) {
  const fs::path many = work_ / "many-reversed.zip";
  write_many_empty_entries(many, 1'048'576, /*last_first=*/true);
  Status st = extract_archive_file(many, product_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(),
            "unsupported Zip archive: the central directory lists its 1048578 entries out of the "
            "order of their data; at most 1048576 are read in such an order");
  EXPECT_EQ(read_tree(product_), Tree{});
}

// Bytes this process has read from files so far (through read() and its kin).
std::uint64_t bytes_read_so_far() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// An archive file is read about once, whether it holds many small entries or large ones, stored,
// inflated whole or streamed.
class ReadOnceTest : public ZipTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadOnceTest, AnArchiveFileIsReadAboutOnce) {
  const fs::path path = archive(GetParam());
  const std::uint64_t size = fs::file_size(path);
  const std::uint64_t before = bytes_read_so_far();
  Status st = extract_archive_file(path, product_);
  const std::uint64_t read = bytes_read_so_far() - before;
  ASSERT_TRUE(st) << st.message();
  EXPECT_GE(read, size);
  EXPECT_LE(read, size + size / 10) << "read " << read << " bytes of " << size;
}

INSTANTIATE_TEST_SUITE_P(Archives, ReadOnceTest,
                         ::testing::Values("small-files.zip", "many.zip", "large-deflate.zip",
                                           "whole.zip", "zip-deflate.zip", "7z-xz.zip",
                                           "descriptor64.zip"));

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Unpacks the archive at `path` into the product folder eight times at once, from memory as parts
// held in memory are, with `options`: every extraction succeeds and gives the budget and the
// decoder allowance back. Answers how far the resident memory peaked above where it started, in
// KiB.
long unpack_eight_at_once(const fs::path& path, const fs::path& product,
                          const ExtractOptions& options) {
  const std::string bytes = read_file(path);
  const std::vector<unsigned char> part(bytes.begin(), bytes.end());
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // starts the peak over from here
  }
  const long before = status_kib("VmRSS:");
  std::vector<Status> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results)
      threads.emplace_back([&] { result = extract_archive(part, product, options); });
  }
  const long peak = status_kib("VmHWM:");
  for (const auto& st : results) EXPECT_TRUE(st) << st.message();
  EXPECT_EQ(options.budget->in_use(), 0u);
  EXPECT_EQ(options.decoders->in_use(), 0u);
  EXPECT_GT(before, 0);
  return peak - before;
}

// Eight parts held in memory unpack at once, each with an entry that could be inflated whole: the
// whole-entry buffers stay within the budget (the rest stream), and the budget is given back.
TEST_F(ZipTest, WholeEntryBuffersStayWithinTheBudget) {
  MemoryBudget budget(16 << 20);
  const long grown_kib = unpack_eight_at_once(archive("whole.zip"), product_, {.budget = &budget});
  // 16 MiB of whole buffers and a few hundred KiB of streaming state per part; the eight whole
  // buffers alone would take 96 MiB.
  EXPECT_LT(grown_kib, 40 * 1024);
  std::string big = read_file(product_ / "big.bin");
  ASSERT_EQ(big.size(), 12'000'000u);
  EXPECT_EQ(big.substr(0, 256), big.substr(12'000'000 - 12'000'000 % 256 - 256, 256));
  EXPECT_EQ(read_tree(product_).size(), 2u);
}

// `size` bytes that compress to almost nothing without being one byte over and over: a 4 KiB
// block of noise, repeated. Handed to `take` a MiB at a time, so none is ever held whole.
void for_each_piece(std::uint64_t size,
                    const std::function<void(std::span<const std::uint8_t>)>& take) {
  std::vector<std::uint8_t> piece(1 << 20);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    piece[i] = i < 4096 ? static_cast<std::uint8_t>(state >> 24) : piece[i - 4096];
  }
  for (std::uint64_t done = 0; done < size; done += piece.size())
    take(std::span(piece.data(),
                   static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done))));
}

// One entry of a test archive: its data as stored, and the CRC-32 and size of what it decodes to.
struct PackedEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

PackedEntry stored_entry(std::string name, const std::string& text) {
  return {std::move(name),
          0,
          0,
          text,
          lzma_crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0),
          text.size()};
}

// Runs `stream`, an encoder, over `size` bytes of for_each_piece into `entry`, then ends it.
void encode_into(lzma_stream& stream, std::uint64_t size, PackedEntry& entry) {
  std::vector<std::uint8_t> out(1 << 16);
  const auto code = [&](lzma_action action) {
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&stream, action);
    entry.data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) throw std::runtime_error("liblzma failed");
    return ret;
  };
  for_each_piece(size, [&](std::span<const std::uint8_t> piece) {
    entry.crc = lzma_crc32(piece.data(), piece.size(), entry.crc);
    stream.next_in = piece.data();
    stream.avail_in = piece.size();
    while (stream.avail_in > 0) code(LZMA_RUN);
  });
  while (code(LZMA_FINISH) != LZMA_STREAM_END) {
  }
  lzma_end(&stream);
  entry.size = size;
}

// An LZMA entry (method 14) laid out as 7-Zip writes it, whose properties declare a dictionary of
// `dictionary` bytes. The data is encoded with a 1 MiB dictionary, which any larger one decodes.
PackedEntry lzma_entry(std::string name, std::uint64_t size, std::uint32_t dictionary) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = 1 << 20;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5];
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_properties_encode(filters, properties) != LZMA_OK ||
      lzma_raw_encoder(&stream, filters) != LZMA_OK)
    throw std::runtime_error("no LZMA encoder");
  PackedEntry entry;
  entry.name = std::move(name);
  entry.method = 14;
  entry.flags = 0x0002;              // its data ends with an end marker
  append_le(entry.data, 0x1409, 2);  // the version of the LZMA SDK
  append_le(entry.data, 5, 2);
  entry.data.push_back(static_cast<char>(properties[0]));
  append_le(entry.data, dictionary, 4);
  encode_into(stream, size, entry);
  return entry;
}

// An XZ entry (method 95) whose first block, or with `second_block` its second of two, declares a
// dictionary of `dictionary` bytes (as the format rounds it up). The data is encoded with a
// 256 KiB dictionary.
PackedEntry xz_entry(std::string name, std::uint64_t size, std::uint32_t dictionary,
                     bool second_block = false) {
  PackedEntry entry;
  entry.name = std::move(name);
  entry.method = 95;
  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_mt blocks{};
  blocks.threads = 1;
  blocks.block_size = size / 2;
  blocks.preset = 0;
  blocks.check = LZMA_CHECK_CRC32;
  if ((second_block ? lzma_stream_encoder_mt(&stream, &blocks)
                    : lzma_easy_encoder(&stream, 0, LZMA_CHECK_CRC32)) != LZMA_OK)
    throw std::runtime_error("no XZ encoder");
  encode_into(stream, size, entry);
  if (Status declared = maker::declare_xz_dictionary(entry.data, second_block ? 1 : 0, dictionary);
      !declared)
    throw std::runtime_error(declared.message());
  return entry;
}

// A Zstandard entry (method 93) whose frame declares a window of 2^`window_log` bytes, as one
// compressed without its size known does.
PackedEntry zstd_entry(std::string name, std::uint64_t size, int window_log) {
  PackedEntry entry;
  entry.name = std::move(name);
  entry.method = 93;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 1);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log);
  std::vector<char> out(ZSTD_CStreamOutSize());
  const auto compress = [&](ZSTD_inBuffer in, ZSTD_EndDirective directive) {
    for (std::size_t left = 1; in.pos < in.size || (directive == ZSTD_e_end && left != 0);) {
      ZSTD_outBuffer made{out.data(), out.size(), 0};
      left = ZSTD_compressStream2(context.get(), &made, &in, directive);
      if (ZSTD_isError(left)) throw std::runtime_error(ZSTD_getErrorName(left));
      entry.data.append(out.data(), made.pos);
    }
  };
  for_each_piece(size, [&](std::span<const std::uint8_t> piece) {
    entry.crc = lzma_crc32(piece.data(), piece.size(), entry.crc);
    compress({piece.data(), piece.size(), 0}, ZSTD_e_continue);
  });
  compress({nullptr, 0, 0}, ZSTD_e_end);
  entry.size = size;
  ZSTD_frameHeader frame{};
  if (ZSTD_getFrameHeader(&frame, entry.data.data(), entry.data.size()) != 0 ||
      frame.windowSize != std::uint64_t{1} << window_log)
    throw std::runtime_error("the frame does not declare the window asked for");
  return entry;
}

// A Zstandard entry of two frames: `first` then `second`, each of for_each_piece's bytes.
PackedEntry zstd_frames(PackedEntry first, const PackedEntry& second) {
  first.data += second.data;
  for_each_piece(second.size, [&](std::span<const std::uint8_t> piece) {
    first.crc = lzma_crc32(piece.data(), piece.size(), first.crc);
  });
  first.size += second.size;
  return first;
}

// A Zstandard entry of one single-segment frame, which declares no window: the window is the
// content size it declares, here `declared`, whatever the few bytes it holds.
PackedEntry single_segment_zstd_entry(std::string name, std::uint64_t declared) {
  const std::string data = "kick";
  PackedEntry entry = stored_entry(std::move(name), data);
  entry.method = 93;
  entry.data.clear();
  append_le(entry.data, 0xFD2FB528, 4);
  entry.data.push_back(static_cast<char>(0xE0));  // an 8-byte content size, single segment
  append_le(entry.data, declared, 8);
  append_le(entry.data, 1 | data.size() << 3, 3);  // the last block, raw
  entry.data += data;
  return entry;
}

// Writes `entries`, one after another, and their central directory into a ZIP archive.
void write_packed_zip(const fs::path& path, const std::vector<PackedEntry>& entries) {
  maker::ZipWriter writer;
  for (const PackedEntry& e : entries)
    writer.add_packed(e.name, e.method, e.crc, e.data, static_cast<std::uint32_t>(e.size), e.flags);
  std::ofstream(path, std::ios::binary) << writer.finish();
}

// The entry of `entry`'s header and data whose directory declares `size` bytes: for refusals,
// which come from the header and the declared size before any of the data is decoded.
PackedEntry declaring(PackedEntry entry, std::uint64_t size) {
  entry.size = size;
  return entry;
}

// `size` bytes of for_each_piece, whole.
std::string piece_bytes(std::uint64_t size) {
  std::string bytes;
  for_each_piece(size, [&](std::span<const std::uint8_t> piece) {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  return bytes;
}

// Runs the shell command `command` and fails the test when it does not end well.
void run_command(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0)
    throw std::runtime_error("\"" + command + "\" ended with " + std::to_string(status));
}

// What the shell command `command` writes when `input` reaches it through a pipe, as a user's
// `cat FILE | COMMAND` does: the tool cannot learn the input's size first.
std::string piped_through(const std::string& command, const std::string& input) {
  const fs::path folder = make_temp_folder();
  std::ofstream(folder / "in", std::ios::binary) << input;
  run_command("cat '" + (folder / "in").string() + "' | " + command + " > '" +
              (folder / "out").string() + "'");
  std::string output = read_file(folder / "out");
  fs::remove_all(folder);
  return output;
}

// An entry of `data` packed with `method` by the shell command `command` reading it from a pipe.
PackedEntry packed_by(std::string name, std::uint16_t method, const std::string& command,
                      const std::string& data) {
  PackedEntry entry = stored_entry(std::move(name), data);
  entry.method = method;
  entry.data = piped_through(command, data);
  return entry;
}

// The zstd command's entry written through a pipe with --long=27: its frame declares a 128 MiB
// window and no content size, whatever it holds.
PackedEntry long_zstd_entry(std::string name, std::uint64_t size) {
  PackedEntry entry = packed_by(std::move(name), 93, "zstd -q --long=27 -c", piece_bytes(size));
  ZSTD_frameHeader frame{};
  if (ZSTD_getFrameHeader(&frame, entry.data.data(), entry.data.size()) != 0 ||
      frame.windowSize != std::uint64_t{128} << 20 ||
      frame.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
    throw std::runtime_error("the zstd command's frame does not declare what was expected");
  return entry;
}

// An XZ entry of two streams, as `xz -c` writes them one after the other into one file: `size`
// bytes of for_each_piece, then as many of the same bytes reversed.
PackedEntry concatenated_xz_entry(std::string name, std::uint64_t size) {
  const std::string first = piece_bytes(size);
  const std::string second(first.rbegin(), first.rend());
  PackedEntry entry = stored_entry(std::move(name), first + second);
  entry.method = 95;
  entry.data = piped_through("xz -c -1", first) + piped_through("xz -c -1", second);
  return entry;
}

// What an entry's decoder holds comes from its header and the entry's size: each archive, an entry
// that stays and then the one tried, is unpacked by the tool in a process of its own, whose peak
// resident memory is measured. An entry whose data would reach more than 256 MiB of its dictionary
// or window is refused at that entry with what it needs, having taken nothing; the others unpack,
// touching no more of a dictionary or window than their data reaches, whatever the header declares.
TEST_F(ZipTest, DecodersHoldWhatTheirDataNeedsWithinTheLimit) {
  struct Case {
    const char* what;
    PackedEntry (*make)();
    std::string refusal;  // empty when the entry unpacks
    long most_mib;        // the most the extraction may add to the tool's peak resident memory
  };
  const Case cases[] = {
      {"LZMA declaring 4 GiB over 4 MiB", [] { return lzma_entry("big.bin", 4 << 20, UINT32_MAX); },
       "", 16},
      {"XZ declaring 4 GiB over 4 MiB", [] { return xz_entry("big.bin", 4 << 20, UINT32_MAX); }, "",
       16},
      {"Zstandard with a 2 GiB window, as --long=31 writes, over 4 MiB",
       [] { return zstd_entry("big.bin", 4 << 20, 31); }, "", 16},
      {"Zstandard through a pipe with --long=27 over 4 MiB",
       [] { return long_zstd_entry("big.bin", 4 << 20); }, "", 16},
      {"XZ of two streams one after the other",
       [] { return concatenated_xz_entry("big.bin", 4 << 20); }, "", 16},
      {"LZMA declaring 64 MiB, as 7-Zip's -mx6 does, over 72 MiB",
       [] { return lzma_entry("big.bin", 72 << 20, 64 << 20); }, "", 64 + 16},
      {"XZ declaring 64 MiB, as xz -9 does, over 72 MiB",
       [] { return xz_entry("big.bin", 72 << 20, 64 << 20); }, "", 64 + 16},
      {"Zstandard with a 128 MiB window over 160 MiB",
       [] { return zstd_entry("big.bin", 160 << 20, 27); }, "", 128 + 16},
      {"LZMA declaring 256 MiB, as 7-Zip's -mx9 does, over 260 MiB",
       [] { return lzma_entry("big.bin", 260 << 20, 256 << 20); }, "", 256 + 16},
      {"LZMA declaring 4 GiB over 300 MiB",
       [] { return declaring(lzma_entry("big.bin", 1 << 20, UINT32_MAX), 300 << 20); },
       "needs a 300 MiB dictionary; at most 256 MiB", 16},
      {"XZ declaring 4 GiB over 257 MiB",
       [] { return declaring(xz_entry("big.bin", 1 << 20, UINT32_MAX), 257 << 20); },
       "needs a 257 MiB dictionary; at most 256 MiB", 16},
      {"Zstandard with a 512 MiB window over 300 MiB",
       [] { return declaring(zstd_entry("big.bin", 1 << 20, 29), 300 << 20); },
       "needs a 300 MiB window; at most 256 MiB", 16},
      {"Zstandard single-segment frame declaring the largest content size",
       [] { return single_segment_zstd_entry("big.bin", UINT64_MAX); },
       "needs a 17592186044416 MiB window; at most 256 MiB", 16},
      {"XZ whose second block declares 4 GiB",
       [] { return xz_entry("big.bin", 8 << 20, UINT32_MAX, /*second_block=*/true); },
       "needs a larger dictionary after its first block", 16},
      {"Zstandard whose second frame has a 128 MiB window",
       [] {
         return zstd_frames(zstd_entry("big.bin", 1 << 20, 10),
                            zstd_entry("big.bin", 160 << 20, 27));
       },
       "needs a larger window after its first frame", 16},
  };
  const auto empty = run_devtool(archive("empty.zip"), product_ / "empty");
  ASSERT_EQ(empty.exit_code, 0) << empty.output;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackedEntry tried = c.make();
    const fs::path path = work_ / "decoder.zip";
    write_packed_zip(path, {stored_entry("first.txt", kFirst), tried});
    fs::remove_all(product_ / "out");
    const auto end = run_devtool(path, product_ / "out");
    std::error_code no_file;
    if (c.refusal.empty()) {
      EXPECT_EQ(end.exit_code, 0) << end.output;
      EXPECT_EQ(fs::file_size(product_ / "out" / "big.bin", no_file), tried.size);
    } else {
      EXPECT_EQ(end.output, "unsupported Zip archive: \"big.bin\" " + c.refusal + "\n");
      EXPECT_FALSE(fs::exists(product_ / "out" / "big.bin"));
    }
    EXPECT_EQ(read_file(product_ / "out" / "first.txt"), kFirst);
    EXPECT_LT(end.peak_kib - empty.peak_kib, c.most_mib * 1024);
  }
}

// Eight parts held in memory unpack at once, each with an entry whose data fills a 16 MiB
// dictionary or window: those come from the decoder allowance (the others wait their turn), and
// the allowance is given back.
TEST_F(ZipTest, DecoderWindowsStayWithinTheirAllowance) {
  // As the application does at start: large blocks go back to the system as soon as they are
  // freed, so each thread's heap does not keep the window it once held.
  platform::return_large_blocks_at_once();
  const std::pair<const char*, PackedEntry (*)()> cases[] = {
      {"Zstandard", [] { return zstd_entry("wide.bin", 20 << 20, 24); }},
      {"XZ", [] { return xz_entry("wide.bin", 20 << 20, 16 << 20); }},
      {"LZMA", [] { return lzma_entry("wide.bin", 20 << 20, 16 << 20); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    const fs::path path = work_ / "window.zip";
    write_packed_zip(path, {make()});
    const fs::path product = product_ / what;
    MemoryBudget budget;
    MemoryBudget decoders(24 << 20);
    const long grown_kib =
        unpack_eight_at_once(path, product, {.budget = &budget, .decoders = &decoders});
    // One dictionary or window at a time and each part's small buffers; the eight at once would
    // take 128 MiB.
    EXPECT_LT(grown_kib, 40 * 1024);
    EXPECT_LE(decoders.high_water(), decoders.limit());
    EXPECT_EQ(budget.high_water(), 0u);  // none of it went to the budget of bodies
    EXPECT_EQ(fs::file_size(product / "wide.bin"), 20u << 20);
  }
}

// Four parts whose XZ entries each fill a 40 MiB dictionary are given their room together: the
// decoder allowance holds the four dictionaries at once, apart from the budget, which a body kept
// in memory for a slow server fills all along without holding any of them up.
TEST_F(ZipTest, FourPartsOfLargeDictionariesUnpackAtOnce) {
  const fs::path path = work_ / "wide.zip";
  write_packed_zip(path, {xz_entry("wide.bin", 48 << 20, 40 << 20)});
  const std::string bytes = read_file(path);
  const std::vector<unsigned char> part(bytes.begin(), bytes.end());
  MemoryBudget budget;
  BudgetLease body(budget);
  ASSERT_TRUE(body.grow_to(budget.limit()));

  // What one part takes of the allowance.
  MemoryBudget alone(MemoryBudget::kDecoderLimit);
  Status st = extract_archive(part, product_ / "alone", {.budget = &budget, .decoders = &alone});
  ASSERT_TRUE(st) << st.message();
  const std::size_t one = alone.high_water();
  EXPECT_GT(one, std::size_t{38} << 20);

  // The allowance is held whole by other decoders while the four parts start: each waits.
  MemoryBudget decoders(MemoryBudget::kDecoderLimit);
  BudgetLease others(decoders);
  ASSERT_TRUE(others.grow_to(decoders.limit()));
  std::vector<std::unique_ptr<Extraction>> parts;
  std::atomic<int> resumed{0};
  for (int i = 0; i < 4; ++i) {
    parts.push_back(std::make_unique<Extraction>(part, product_ / ("p" + std::to_string(i)),
                                                 ExtractOptions{&budget, &decoders}));
    Result<bool> done = parts.back()->run();
    ASSERT_TRUE(done) << done.message();
    ASSERT_FALSE(*done);
    ASSERT_TRUE(parts.back()->wait_for_room(nullptr, [&] { ++resumed; }));
  }
  EXPECT_EQ(resumed, 0);
  others.release();
  EXPECT_EQ(resumed, 4);
  EXPECT_EQ(decoders.in_use(), 4 * one);

  std::vector<std::optional<Result<bool>>> ends(parts.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < parts.size(); ++i)
      threads.emplace_back([&, i] { ends[i] = parts[i]->run(); });
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ASSERT_TRUE(*ends[i]) << ends[i]->message();
    EXPECT_TRUE(**ends[i]);
    EXPECT_EQ(fs::file_size(product_ / ("p" + std::to_string(i)) / "wide.bin"), 48u << 20);
  }
  EXPECT_EQ(decoders.in_use(), 0u);
  EXPECT_EQ(budget.in_use(), budget.limit());  // the body's, and nothing more
}

// An extraction that waits for decoder room holds nothing of either allowance: its whole-entry
// buffers go back to the budget and its archive, held in memory, moves to the file `move_to_file`
// makes. Given its room, it unpacks on from that file (the memory is wiped meanwhile).
TEST_F(ZipTest, AnExtractionThatWaitsHoldsNothing) {
  const std::string text = repeat("inflated whole ", 20000);
  const PackedEntry wide = xz_entry("wide.bin", 48 << 20, 40 << 20);
  maker::ZipWriter writer;
  ASSERT_TRUE(writer.add_file("first.txt", text, maker::Method::deflate));
  writer.add_packed(wide.name, wide.method, wide.crc, wide.data,
                    static_cast<std::uint32_t>(wide.size));
  const std::string bytes = writer.finish();
  std::vector<unsigned char> part(bytes.begin(), bytes.end());
  MemoryBudget budget;
  MemoryBudget decoders(MemoryBudget::kDecoderLimit);
  BudgetLease others(decoders);
  ASSERT_TRUE(others.grow_to(decoders.limit()));

  Extraction extraction(part, product_, {&budget, &decoders});
  Result<bool> done = extraction.run();
  ASSERT_TRUE(done) << done.message();
  ASSERT_FALSE(*done);
  EXPECT_GT(budget.in_use(), text.size());  // the whole-entry buffers of "first.txt"
  const fs::path file = work_ / "moved.zip";
  int fd = -1;
  bool resumed = false;
  Status waiting = extraction.wait_for_room(
      [&]() -> Result<int> {
        std::ofstream(file, std::ios::binary) << bytes;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        return fd;
      },
      [&] { resumed = true; });
  ASSERT_TRUE(waiting) << waiting.message();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(decoders.in_use(), decoders.limit());  // the others' alone
  std::fill(part.begin(), part.end(), 0);

  EXPECT_FALSE(resumed);
  others.release();
  EXPECT_TRUE(resumed);
  done = extraction.run();
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(*done);
  EXPECT_EQ(read_file(product_ / "first.txt"), text);
  EXPECT_EQ(fs::file_size(product_ / "wide.bin"), 48u << 20);
  ::close(fd);
}

// `size` bytes that compress about as recorded sound does: a 16-bit tone under a little noise.
std::string sound_like(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2024;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    state = state * 1664525u + 1013904223u;
    const auto sample = static_cast<std::int16_t>(
        std::sin(static_cast<double>(i) * 0.0157) * 12000 + static_cast<int>(state >> 23) - 256);
    bytes[i] = static_cast<char>(sample & 0xFF);
    bytes[i + 1] = static_cast<char>((sample >> 8) & 0xFF);
  }
  return bytes;
}

// The common tools' archives at their usual and strongest settings, small enough to make here,
// unpack to the files 7zz and bsdtar unpack them to (and that were packed). Debian 12's bsdtar
// fails on Zstandard entries that decode to more than about 1 MiB ("Truncated zstd file body"),
// so those are held against 7zz alone.
TEST_F(ZipTest, ArchivesOfTheCommonToolsUnpackAsBsdtarAnd7zzUnpackThem) {
  struct Case {
    const char* what;
    std::string seven_zip;  // 7zz's switches, or...
    std::string pipe;       // ...the zstd command each file goes through, wrapped in ZIP here
  };
  const Case cases[] = {
      {"7zz LZMA -mx5", "-mm=LZMA -mx5", ""},
      {"7zz LZMA -mx7", "-mm=LZMA -mx7", ""},
      {"7zz LZMA -mx9", "-mm=LZMA -mx9", ""},
      {"7zz XZ -mx5", "-mm=xz -mx5", ""},
      {"7zz XZ -mx7", "-mm=xz -mx7", ""},
      {"7zz XZ -mx9", "-mm=xz -mx9", ""},
      {"zstd --ultra -22", "", "zstd -q --ultra -22 -c"},
      {"zstd --long=27", "", "zstd -q --long=27 -c"},
  };
  const fs::path files = work_ / "files";
  fs::create_directories(files / "Samples");
  const std::map<std::string, std::string> packed = {
      {"Samples/loop.raw", sound_like(2 << 20)},
      {"notes.txt", repeat("A felt piano sampled in a stone hall. ", 20000)},
  };
  for (const auto& [name, data] : packed) std::ofstream(files / name, std::ios::binary) << data;
  Tree expected;
  for (const auto& [name, data] : packed) expected[name] = data;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = work_ / "tool.zip";
    fs::remove(zip);
    if (!c.seven_zip.empty()) {
      run_command("cd '" + files.string() + "' && 7zz a -tzip " + c.seven_zip + " '" +
                  zip.string() + "' Samples notes.txt > /dev/null");
    } else {
      std::vector<PackedEntry> entries;
      for (const auto& [name, data] : packed) entries.push_back(packed_by(name, 93, c.pipe, data));
      write_packed_zip(zip, entries);
    }
    const fs::path ours = work_ / "ours", bsdtar = work_ / "bsdtar", seven = work_ / "7zz";
    for (const fs::path& folder : {ours, bsdtar, seven}) fs::remove_all(folder);
    Status st = extract_archive_file(zip, ours);
    ASSERT_TRUE(st) << st.message();
    run_command("7zz x -y '-o" + seven.string() + "' '" + zip.string() + "' > /dev/null");
    EXPECT_EQ(read_tree(ours, false), expected);
    EXPECT_EQ(read_tree(seven, false), expected);
    if (c.pipe.empty()) {
      fs::create_directories(bsdtar);
      run_command("bsdtar -xf '" + zip.string() + "' -C '" + bsdtar.string() + "'");
      EXPECT_EQ(read_tree(bsdtar, false), expected);
    }
  }
}

}  // namespace
}  // namespace velnora
