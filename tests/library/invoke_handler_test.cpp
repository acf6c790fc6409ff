/*
 * Sends commands by name through invoke_handler and checks both the answer and what is left on
 * disk. Most tests use Caller, which turns the responder's two callbacks into one Answer; two fill
 * in the Invocation by hand for things Caller doesn't offer. Tests that need products seed the
 * folder before making the Caller, because its constructor loads the settings. Calls through one
 * Caller share one context, so a call that breaks the lock affects the later ones that need it.
 */
#include "lib/invoke_handler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "handler_fixture.hpp"
#include "lib/immediate_commands.hpp"

namespace velnora {
namespace {

using json::Value;
using testing::Answer;
using testing::Caller;
using testing::product;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Must run before the Caller is made, or its context won't know the products. Key "k1" gives a
// product named "Name k1", which the expected install paths below also contain.
void seed(const TempFolder& folder, std::initializer_list<std::string> keys) {
  std::vector<InstalledProduct> products;
  for (const auto& key : keys) products.push_back(product(key, "Name " + key));
  testing::seed_library(folder, products);
}

TEST(InvokeHandler, DeclinesEveryOtherNameWithoutAnswering) {
  TempFolder folder;
  Caller caller(folder);
  // Near misses: other letter case, a missing or added last letter, a trailing space. A command
  // must match the whole name exactly.
  for (const char* name :
       {"", "Get_library", "get_librar", "get_library ", "GET_LIBRARY", "open_folders", "validate",
        "delete_Installation", "plugin:shell|open", "download_product_"}) {
    // Starts as the opposite of what is expected, so a result that was never written can't pass.
    HandlerResult result = HandlerResult::handled;
    auto future = caller.start(name, Value{{"path", "/"}}, &result);
    EXPECT_EQ(result, HandlerResult::declined) << name;
    // Released without an answer: the answering end is gone, unused.
    try {
      // The callbacks hold the last references to the promise. Once the declined invocation is
      // destroyed, the promise goes with them and get() throws broken_promise. A responder kept
      // alive somewhere would make this wait forever.
      future.get();
      ADD_FAILURE() << name << " was answered";
    } catch (const std::future_error& e) {
      EXPECT_EQ(e.code(), std::future_errc::broken_promise) << name;
    }
  }
}

TEST(InvokeHandler, ValidatePathAnswersWhetherThePathIsAFolder) {
  TempFolder folder;
  Caller caller(folder);
  write_file(folder.path() / "file", "x");
  std::filesystem::create_directory(folder.path() / "dir");
  std::filesystem::create_directory_symlink(folder.path() / "dir", folder.path() / "link");
  std::filesystem::create_symlink(folder.path() / "missing", folder.path() / "dangling");
  // Links are followed: one to a folder counts as a folder, one to a missing target does not. An
  // empty path is answered false, not rejected.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {(folder.path() / "missing").string(), false},
      {(folder.path() / "file").string(), false},
      {(folder.path() / "dir").string(), true},
      {(folder.path() / "link").string(), true},
      {(folder.path() / "dangling").string(), false},
  };
  for (const auto& [path, expected] : cases) {
    Answer answer = caller.call("validate_path", Value{{"path", path}});
    ASSERT_TRUE(answer.resolved) << path;
    EXPECT_EQ(answer.value, expected) << path;
  }
}

TEST(InvokeHandler, ReadImageFileAnswersStandardPaddedBase64) {
  TempFolder folder;
  Caller caller(folder);
  // Lengths 0 to 6 go through each padding case twice or more. For "f" (0x66) the bits split into
  // 25 and 32, giving "Zg", and two "=" fill the group. The last case has bytes above 127, the
  // characters "+" and "/", and a zero byte that only the explicit length 4 keeps in the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf\x00", 4), "+/+/AA=="},
  };
  for (const auto& [bytes, expected] : cases) {
    write_file(folder.path() / "image.png", bytes);
    Answer answer =
        caller.call("read_image_file", Value{{"path", (folder.path() / "image.png").string()}});
    ASSERT_TRUE(answer.resolved) << answer.error;
    EXPECT_EQ(answer.value, expected);
  }
}

// Plain reference encoder, to check large files.
std::string reference_base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() is unsigned: size() - 2 would wrap round to a huge
  // number for an input of one byte or none.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts a byte above 127 could be sign-extended where char is signed, and its
    // upper bits would spoil the rest of the group.
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    // Takes the 24 bits six at a time from the top. "foo" is 0x666F6F, which gives 25, 38, 61 and
    // 47, so "Zm9v".
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  // One or two bytes are left over here; with none, no padding is added. Two bytes such as "fo"
  // give three characters and one "=" ("Zm8="), one byte gives two characters and two "=".
  if (std::size_t rest = bytes.size() - i) {
    unsigned n = (unsigned char)bytes[i] << 16 | (rest == 2 ? (unsigned char)bytes[i + 1] << 8 : 0);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Just under the limit, ending in each kind of group: encoded in place, the text is
// written over the bytes it has read, never over one it has yet to read.
TEST(InvokeHandler, ReadImageFileEncodesLargeFilesWhole) {
  TempFolder folder;
  Caller caller(folder);
  // Three sizes in a row leave three different remainders when divided by 3, whatever the limit
  // is.
  for (std::size_t size :
       {kMaxImageFileBytes - 1, kMaxImageFileBytes - 2, kMaxImageFileBytes - 3}) {
    std::string bytes(size, '\0');
    // The product alone repeats every 256 bytes. Mixing in i >> 9 changes the pattern every 512
    // bytes, so data copied from the wrong offset shows up: byte 0 is 0, while byte 512 is 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    write_file(folder.path() / "big.bin", bytes);
    Answer answer =
        caller.call("read_image_file", Value{{"path", (folder.path() / "big.bin").string()}});
    ASSERT_TRUE(answer.resolved) << size << ": " << answer.error;
    // Compared inside EXPECT_TRUE so that a mismatch reports the size and doesn't print both huge
    // strings.
    EXPECT_TRUE(answer.value.get<std::string>() == reference_base64(bytes)) << size;
  }
}

// The file is read and encoded on a thread of the run-time, so the thread that delivers the
// page's calls (the window's) is never held up by it.
TEST(InvokeHandler, ReadImageFileIsAnsweredFromATaskThread) {
  TempFolder folder;
  Caller caller(folder);
  write_file(folder.path() / "image.png", "foo");
  // Filled in by hand because an Answer doesn't record which thread delivered it.
  auto promise = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
  Invocation invocation;
  invocation.command = "read_image_file";
  invocation.arguments = Value{{"path", (folder.path() / "image.png").string()}};
  invocation.responder = std::make_shared<Responder>(
      [promise](json::OrderedValue value) {
        // The callback runs on the thread that answers, so the id has to be taken here, not after
        // the future is read.
        promise->set_value({std::this_thread::get_id(), value.get<std::string>()});
      },
      [promise](std::string error) {
        // A rejection also fills the promise, so the test fails on the text below and doesn't
        // hang.
        promise->set_value({std::this_thread::get_id(), error});
      });
  // Neither state nor app is set: this command is expected to manage with the run-time alone.
  invocation.runtime = &caller.runtime;
  ASSERT_EQ(invoke_handler(std::move(invocation)), HandlerResult::handled);
  auto [thread, text] = promise->get_future().get();
  EXPECT_EQ(text, "Zm9v");
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(InvokeHandler, ReadImageFileRejectsWithTheSystemsError) {
  TempFolder folder;
  Caller caller(folder);
  // The expected texts carry Linux error numbers: 2 for no such file, 21 for a folder where a file
  // is needed. An empty path is answered like a missing file.
  const std::pair<std::string, std::string> cases[] = {
      {(folder.path() / "missing.png").string(), "No such file or directory (os error 2)"},
      {folder.path().string(), "Is a directory (os error 21)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& [path, expected] : cases) {
    Answer answer = caller.call("read_image_file", Value{{"path", path}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.error, expected);
  }
}

TEST(InvokeHandler, OpenFolderAnswersNullEvenForAMissingFolder) {
  TempFolder folder;
  Caller caller(folder);
  // The answer is null for a folder that doesn't exist, so the page can't learn from it whether
  // anything was opened.
  Answer answer = caller.call("open_folder", Value{{"path", (folder.path() / "nope").string()}});
  ASSERT_TRUE(answer.resolved);
  EXPECT_TRUE(answer.value.is_null());
}

TEST(InvokeHandler, ArgumentErrorsNameTheArgumentAndTheCommand) {
  TempFolder folder;
  Caller caller(folder);
  struct Case {
    std::string command;
    Value arguments;
    std::string error;
  };
  // Keys are case-sensitive, so "Path" counts as missing, while a null is present but of the wrong
  // type. An error in a field inside params still names params, as the `delete_files` case shows.
  // An array may stand for the struct, but its length must match the number of fields.
  const Case cases[] = {
      {"validate_path", Value::object(),
       "invalid argument `path` of command `validate_path`: missing required key `path`"},
      {"read_image_file", Value{{"Path", "/"}},
       "invalid argument `path` of command `read_image_file`: missing required key `path`"},
      {"open_folder", Value{{"path", 5}},
       "invalid argument `path` of command `open_folder`: invalid type: integer `5`, expected a "
       "string"},
      {"validate_path", Value{{"path", nullptr}},
       "invalid argument `path` of command `validate_path`: invalid type: unit value, expected a "
       "string"},
      {"download_product", Value::object(),
       "invalid argument `params` of command `download_product`: missing required key `params`"},
      {"change_install_path", Value{{"params", "x"}},
       "invalid argument `params` of command `change_install_path`: invalid type: string \"x\", "
       "expected struct ChangeInstallParams"},
      {"delete_installation",
       Value{{"params", {{"product_key", "k"}, {"installPath", "/p"}, {"delete_files", 1}}}},
       "invalid argument `params` of command `delete_installation`: invalid type: integer `1`, "
       "expected a boolean"},
      {"change_install_path", Value{{"params", Value::array({"k"})}},
       "invalid argument `params` of command `change_install_path`: invalid length 1, expected "
       "struct ChangeInstallParams with 2 elements"},
  };
  for (const auto& c : cases) {
    Answer answer = caller.call(c.command, c.arguments);
    EXPECT_FALSE(answer.resolved) << c.command;
    EXPECT_EQ(answer.error, c.error);
  }
}

TEST(InvokeHandler, RawBytesPayloadIsRejectedAndNothingRuns) {
  TempFolder folder;
  seed(folder, {"k"});
  Caller caller(folder);
  // Filled in by hand because Caller::start has no way to mark the arguments as raw.
  auto promise = std::make_shared<std::promise<Answer>>();
  Invocation invocation;
  invocation.command = "delete_installation";
  invocation.arguments_are_raw = true;
  invocation.responder = std::make_shared<Responder>(
      [promise](json::OrderedValue value) {
        promise->set_value({true, std::move(value), {}});
      },
      [promise](std::string error) {
        promise->set_value({false, nullptr, std::move(error)});
      });
  invocation.state = caller.state;
  invocation.runtime = &caller.runtime;
  // Read after the Caller is made, so anything its constructor does to config.json doesn't count
  // as a change made by the call.
  const std::string before = read_file(folder.config());
  ASSERT_EQ(invoke_handler(std::move(invocation)), HandlerResult::handled);
  Answer answer = promise->get_future().get();
  EXPECT_FALSE(answer.resolved);
  // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(answer.error.rfind("invalid argument `params` of command `delete_installation`: ", 0),
            0u);
  EXPECT_EQ(read_file(folder.config()), before);
}

TEST(InvokeHandler, GetLibraryAnswersTheLibraryAsCompactTextAndIgnoresArguments) {
  TempFolder folder;
  seed(folder, {"k1"});
  Caller caller(folder);
  Answer answer = caller.call("get_library", Value{{"anything", Value::array({1, 2})}});
  ASSERT_TRUE(answer.resolved) << answer.error;
  // The library arrives as a string holding JSON, not as an object, so the page has to parse it.
  ASSERT_TRUE(answer.value.is_string());
  // An exact comparison, so the order of the fields and the lack of spaces are part of what is
  // checked.
  EXPECT_EQ(answer.value.get<std::string>(),
            R"({"k1":{"install_path":"/opt/velnora/Name k1","product_name":"Name k1",)"
            R"("product_key":"k1","image_path":"","tag":"sdk","size":"1.50 GB",)"
            R"("specs":"24-bit WAV","description":"A kit","release_date":"2024-05-01"}})");
}

TEST(InvokeHandler, ChangeInstallPathStoresThePathAsGiven) {
  TempFolder folder;
  seed(folder, {"k1", "k2"});
  Caller caller(folder);
  // The path need not exist or suit this platform, and a key beside params is ignored. The field
  // names are productKey and newInstallPath here, but delete_installation takes product_key,
  // installPath and delete_files.
  Answer answer = caller.call(
      "change_install_path",
      Value{{"params", {{"productKey", "k1"}, {"newInstallPath", "D:\\nowhere"}}}, {"extra", 1}});
  ASSERT_TRUE(answer.resolved) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  // Loaded again from disk, to show that the change was written and not just held in memory.
  auto library = Settings::load(folder.location()).value().product_library;
  EXPECT_EQ(library.at("k1").install_path, "D:\\nowhere");
  EXPECT_EQ(library.at("k2").install_path, "/opt/velnora/Name k2");
  Answer listed = caller.call("get_library");
  // The stored path has one backslash. JSON text escapes it as two, which this C++ literal has to
  // write as four.
  EXPECT_NE(listed.value.get<std::string>().find("D:\\\\nowhere"), std::string::npos);
}

TEST(InvokeHandler, DeleteInstallationRemovesTheEntryAndTheFolderOnlyWhenAsked) {
  for (bool delete_files : {false, true}) {
    TempFolder folder;
    seed(folder, {"k1", "k2"});
    Caller caller(folder);
    auto product_folder = folder.path() / "Product One";
    // A file in a subfolder makes sure that the deletion has to go through the whole tree.
    std::filesystem::create_directories(product_folder / "Samples");
    write_file(product_folder / "Samples" / "kick.wav", "RIFF");
    // Here params is an array, read by position: product key, folder, then whether to delete the
    // files.
    Answer answer =
        caller.call("delete_installation",
                    Value{{"params", Value::array({"k1", product_folder.string(), delete_files})}});
    ASSERT_TRUE(answer.resolved) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    // The entry is removed in both rounds, but the folder goes only when delete_files is true.
    EXPECT_EQ(std::filesystem::exists(product_folder), !delete_files);
    auto library = Settings::load(folder.location()).value().product_library;
    EXPECT_FALSE(library.contains("k1"));
    EXPECT_TRUE(library.contains("k2"));
  }
}

TEST(InvokeHandler, DeleteInstallationOfAMissingFolderStillRemovesTheEntry) {
  TempFolder folder;
  seed(folder, {"k1"});
  Caller caller(folder);
  // A folder that is already gone is not an error, even with delete_files set; otherwise its entry
  // could never be removed this way.
  Answer answer =
      caller.call("delete_installation", Value{{"params",
                                                {{"product_key", "k1"},
                                                 {"installPath", (folder.path() / "gone").string()},
                                                 {"delete_files", true}}}});
  ASSERT_TRUE(answer.resolved) << answer.error;
  EXPECT_TRUE(Settings::load(folder.location()).value().product_library.empty());
}

// A stopped task answers the call with the stop's message; the lock stays broken
// and later calls are answered "Failed to acquire lock!", while the others work on.
TEST(InvokeHandler, AStoppedTaskAnswersAndLaterCallsFindTheLockBroken) {
  TempFolder folder;
  seed(folder, {"k1"});
  Caller caller(folder);
  // The context has loaded its settings by now, so the failure comes when the change opens the
  // file.
  std::filesystem::remove(folder.config());
  Answer stopped = caller.call("change_install_path",
                               Value{{"params", {{"productKey", "k1"}, {"newInstallPath", "/n"}}}});
  EXPECT_FALSE(stopped.resolved);
  EXPECT_EQ(stopped.error, "Failed to open config file: No such file or directory (os error 2)");

  // Reading the library needs the lock too, so it is refused just like a change.
  EXPECT_EQ(caller.call("get_library").error, "Failed to acquire lock!");
  EXPECT_EQ(caller
                .call("change_install_path",
                      Value{{"params", {{"productKey", "k1"}, {"newInstallPath", "/n"}}}})
                .error,
            "Failed to acquire lock!");

  // delete_installation still deletes the folder first, then stops on the lock.
  auto product_folder = folder.path() / "p";
  std::filesystem::create_directory(product_folder);
  Answer deleted =
      caller.call("delete_installation", Value{{"params",
                                                {{"product_key", "k1"},
                                                 {"installPath", product_folder.string()},
                                                 {"delete_files", true}}}});
  EXPECT_EQ(deleted.error, "Failed to acquire lock!");
  // A rejected delete_installation may therefore have removed the files already, while the
  // product's entry stays in config.json.
  EXPECT_FALSE(std::filesystem::exists(product_folder));

  // validate_path doesn't depend on the lock, so it still answers.
  Answer immediate = caller.call("validate_path", Value{{"path", folder.path().string()}});
  EXPECT_TRUE(immediate.resolved);
}

// A write that fails part-way: the call is answered, config.json keeps what it had.
TEST(InvokeHandler, FailedWriteIsAnsweredAndLeavesConfigIntact) {
  TempFolder folder;
  // An entry takes about 200 characters even as compact text, so twenty come to about 4000, well
  // past the 2048 bytes allowed below. With only a few products the write would fit and nothing
  // would fail.
  seed(folder, {"k01", "k02", "k03", "k04", "k05", "k06", "k07", "k08", "k09", "k10",
                "k11", "k12", "k13", "k14", "k15", "k16", "k17", "k18", "k19", "k20"});
  Caller caller(folder);
  const std::string before = read_file(folder.config());
  Answer answer;
  {
    // Set after seeding and after the Caller is made, so only the call runs under it. The block
    // ends the limit's life before the checks, and the answer is declared outside to outlive it.
    testing::FileSizeLimit limit(2048);
    answer = caller.call("change_install_path",
                         Value{{"params", {{"productKey", "k01"}, {"newInstallPath", "/new"}}}});
  }
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.error, "Failed to write updated config to file: File too large (os error 27)");
  EXPECT_EQ(read_file(folder.config()), before);
  // No half-written file may be left beside config.json.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
  // A failed write counts as a failed change, so it breaks the lock although the file on disk is
  // unharmed.
  EXPECT_EQ(caller.call("get_library").error, "Failed to acquire lock!");
}

TEST(InvokeHandler, DownloadProductWithoutParamsDoesNotStart) {
  TempFolder folder;
  Caller caller(folder);
  // A downloadId alone doesn't stand in for params: the call is rejected over the missing
  // argument.
  Answer answer = caller.call("download_product", Value{{"downloadId", "d1"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.error,
            "invalid argument `params` of command `download_product`: missing required key "
            "`params`");
}

}  // namespace
}  // namespace velnora
