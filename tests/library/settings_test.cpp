/*
 * Runs Settings against real config.json files in fresh temporary folders and checks three things:
 * the bytes on disk, the in-memory library and the error messages. The usual path is
 * load_or_create, which makes or reads the file, then a change such as add, remove_product or
 * set_install_path. A change reads the file anew, applies itself, rewrites the whole file and then
 * brings the object's own library up to date. Two text forms matter: creation writes a compact one
 * and a change writes an indented one, so the form on disk shows which step wrote last. The later
 * tests cover files that do not parse, libraries that parse but cannot be read, and writes that
 * fail.
 */
#include "installer_context/settings.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "library_fixture.hpp"

namespace velnora {
namespace {

using testing::add;
using testing::product;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// What a change leaves when no product remains. It differs from the compact text written at
// creation, so a test that finds it knows that a change rewrote the file.
constexpr const char* kEmptyIndented = "{\n  \"product_library\": {}\n}";

TEST(Settings, CreatesTheCompactEmptyLibraryWhenMissing) {
  TempFolder folder;
  auto settings = Settings::load_or_create(folder.location());
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_TRUE(settings->product_library.empty());
  EXPECT_EQ(read_file(folder.config()), R"({"product_library":{}})");
  // One byte for each outer brace, 17 for the quoted name, one for the colon and two for the inner
  // braces make 22, which leaves no room for a final line feed.
  EXPECT_EQ(read_file(folder.config()).size(), 22u);
  // Only the inner object is given here, without the product_library member around it.
  EXPECT_EQ(settings->library_json(), "{}");
}

TEST(Settings, LoadsAnExistingFileWithoutRewritingIt) {
  TempFolder folder;
  // The members "extra" and "other" and the compact layout would not survive a rewrite, so equal
  // bytes afterwards prove that loading only reads.
  const std::string text =
      R"({"product_library":{"k1":{"install_path":"/p","product_name":"N","product_key":"k1",)"
      R"("image_path":"","tag":"plugin","size":"2.00 MB","specs":"s","description":"d",)"
      R"("release_date":"r","extra":[1,2]}},"other":true})";
  write_file(folder.config(), text);
  auto settings = Settings::load_or_create(folder.location());
  ASSERT_TRUE(settings.ok()) << settings.message();
  ASSERT_EQ(settings->product_library.size(), 1u);
  EXPECT_EQ(settings->product_library.at("k1").tag, "plugin");
  EXPECT_EQ(read_file(folder.config()), text);
}

// Written byte for byte: two-blank indentation, ": ", UTF-8 as it is, no final line feed.
TEST(Settings, FirstChangeWritesTheIndentedFormExactly) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  // product() builds the install path from the name, so the non-ASCII characters must come through
  // in two fields.
  InstalledProduct p = product("klang-01", "Klangwelt Ü 音");
  // A quote, a backslash, a line feed and a tab: each must come out as its two-character JSON
  // escape, while Ü and 音 stay raw UTF-8.
  p.description = "say \"hi\"\\\nnext\ttab";
  p.image_path = "/opt/tmp/cover.jpg";
  ASSERT_TRUE(add(settings, p, folder.location()).ok());
  EXPECT_EQ(read_file(folder.config()),
            "{\n"
            "  \"product_library\": {\n"
            "    \"klang-01\": {\n"
            "      \"install_path\": \"/opt/velnora/Klangwelt Ü 音\",\n"
            "      \"product_name\": \"Klangwelt Ü 音\",\n"
            "      \"product_key\": \"klang-01\",\n"
            "      \"image_path\": \"/opt/tmp/cover.jpg\",\n"
            "      \"tag\": \"sdk\",\n"
            "      \"size\": \"1.50 GB\",\n"
            "      \"specs\": \"24-bit WAV\",\n"
            "      \"description\": \"say \\\"hi\\\"\\\\\\nnext\\ttab\",\n"
            "      \"release_date\": \"2024-05-01\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The in-memory library is what the file now holds, and answers as UTF-8 too.
  EXPECT_EQ(settings.product_library.at("klang-01"), p);
  EXPECT_NE(settings.library_json().find("Klangwelt Ü 音"), std::string::npos);
}

// The library's writers must give what the JSON writer gives for the same document.
TEST(Settings, WritersAgreeWithTheJsonWriter) {
  // The second record carries control characters in its key and name, for which JSON needs
  // escapes, and \x7f, for which it does not. The third has an empty key and an empty name.
  ProductLibrary library;
  for (const auto& p :
       {product("a"), product("ctl\x01\x1f", "ü \"q\" \\ \b\f\r\x7f"), product("", "")})
    library.emplace(p.product_key, p);

  // Filled by walking `library` itself, so the records enter the generic document in the map's own
  // order and the two texts can be compared byte for byte.
  json::OrderedValue map = json::OrderedValue::object();
  for (const auto& [key, record] : library) map[key] = record.to_json();
  json::OrderedValue document = json::OrderedValue::object();
  document["product_library"] = map;

  // The writer hands its text over in pieces; the callback joins them and returns an ok Status
  // each time so that writing goes on.
  std::string written;
  ASSERT_TRUE(write_config_indented(library, [&](std::string_view piece) -> Status {
                written += piece;
                return {};
              }).ok());
  EXPECT_EQ(written, json::write_pretty(document));
  // Compared with `map` and not `document`, because the compact text holds the records alone.
  EXPECT_EQ(library_compact(library), json::write_compact(map));
}

// Emptying the library does not bring back the 22-byte text of a new file; the indented form
// stays.
TEST(Settings, RemovingTheLastProductLeavesTheThreeLineEmptyLibrary) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  ASSERT_TRUE(add(settings, product("only"), folder.location()).ok());
  ASSERT_TRUE(settings.remove_product("only", folder.location()).ok());
  EXPECT_EQ(read_file(folder.config()), kEmptyIndented);
  EXPECT_TRUE(settings.product_library.empty());
}

// A change for a key that is not there still rewrites the file, in the indented form.
TEST(Settings, ChangeForAMissingKeyRewritesTheFile) {
  // False takes set_install_path, true takes remove_product. Both must succeed without creating an
  // entry for the key.
  for (bool remove : {false, true}) {
    TempFolder folder;
    Settings settings = Settings::load_or_create(folder.location()).value();
    Status status = remove ? settings.remove_product("nope", folder.location())
                           : settings.set_install_path("nope", "/x", folder.location());
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(read_file(folder.config()), kEmptyIndented);
  }
}

TEST(Settings, SetInstallPathChangesOnlyThatFieldAndReadsTheFileAnew) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  ASSERT_TRUE(add(settings, product("k"), folder.location()).ok());
  // An edit by hand since the last change: the change applies to the file, not to memory.
  Settings edited = Settings::load(folder.location()).value();
  // From here the file holds two products while `settings` still knows only "k".
  ASSERT_TRUE(add(edited, product("by-hand"), folder.location()).ok());

  // A change built from memory would write "k" alone and lose "by-hand"; the count of two below
  // rules that out. The relative path must also be stored as given, not made absolute.
  ASSERT_TRUE(settings.set_install_path("k", "relative/ü", folder.location()).ok());
  auto reloaded = Settings::load(folder.location()).value();
  ASSERT_EQ(reloaded.product_library.size(), 2u);
  InstalledProduct expected = product("k");
  expected.install_path = "relative/ü";
  EXPECT_EQ(reloaded.product_library.at("k"), expected);
  // The change also brings the entry added through `edited` into this object's memory.
  EXPECT_EQ(settings.product_library, reloaded.product_library);
}

TEST(Settings, AddProductReplacesAWholeEntry) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  ASSERT_TRUE(add(settings, product("k", "Old"), folder.location()).ok());
  ASSERT_TRUE(add(settings, product("j"), folder.location()).ok());
  InstalledProduct replacement = product("k", "New");
  // Empty on purpose: a merge that skipped empty fields would keep the old "24-bit WAV".
  replacement.specs = "";
  ASSERT_TRUE(add(settings, replacement, folder.location()).ok());
  ASSERT_EQ(settings.product_library.size(), 2u);
  EXPECT_EQ(settings.product_library.at("k"), replacement);
}

// \xff and \xfe can never occur in UTF-8, so each becomes one U+FFFD. \xe2\x82 is a three-byte
// sequence cut short and becomes a single one. The valid \xc3\xa9 in the image path stays é.
TEST(Settings, PathsThatAreNotUtf8AreStoredWithReplacementCharacters) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  ASSERT_TRUE(settings
                  .add_product("k", "N", std::filesystem::path("/a/\xff\xfe-\xe2\x82"),
                               std::filesystem::path("/c/\xc3\xa9.jpg"), "sdk", "1.00 MB", "", "",
                               "", folder.location())
                  .ok());
  EXPECT_EQ(settings.product_library.at("k").install_path, "/a/\uFFFD\uFFFD-\uFFFD");
  EXPECT_EQ(settings.product_library.at("k").image_path, "/c/é.jpg");
}

TEST(Settings, OtherTopLevelMembersDisappearAtTheNextChange) {
  TempFolder folder;
  write_file(folder.config(), R"({"note":"mine","product_library":{}})");
  Settings settings = Settings::load_or_create(folder.location()).value();
  // The key is absent, yet the rewrite alone is enough to drop "note", since a change writes
  // nothing but the library.
  ASSERT_TRUE(settings.remove_product("x", folder.location()).ok());
  EXPECT_EQ(read_file(folder.config()), kEmptyIndented);
  // Nothing of the library was unreadable, so nothing is kept aside.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

TEST(Settings, FileThatIsNotOneJsonValueStopsTheLoad) {
  for (std::string text : {"", "   ", "{", R"({"product_library":{}} x)", "{\"a\":1,}", "\xff"}) {
    TempFolder folder;
    write_file(folder.config(), text);
    auto settings = Settings::load_or_create(folder.location());
    ASSERT_FALSE(settings.ok()) << text;
    // rfind with position 0 tests for a prefix; what the parser adds after it is left open.
    EXPECT_EQ(settings.message().rfind("Failed to parse JSON from file: ", 0), 0u)
        << settings.message();
    // An existing file that does not parse, even an empty one, must not be treated as missing and
    // replaced by a new library.
    EXPECT_EQ(read_file(folder.config()), text);
  }
}

// Unlike load_or_create, load does not make a missing file; it reports the system's error.
TEST(Settings, LoadStopsWhenTheFileCannotBeOpened) {
  TempFolder folder;
  auto settings = Settings::load(folder.location());
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.message(),
            "Failed to open config file: No such file or directory (os error 2)");
}

// load_or_create makes the file but not the folder around it.
TEST(Settings, CreationStopsWhenTheFolderIsMissing) {
  TempFolder folder;
  auto settings = Settings::load_or_create(ConfigLocation::in_folder(folder.path() / "gone"));
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.message(),
            "Failed to create config file!: No such file or directory (os error 2)");
}

// Each of these loads as an empty library, with no message.
const char* const kUnreadableLibraries[] = {
    "[]",
    "null",
    R"({"product_library":null})",
    R"({"product_library":"text"})",
    R"({"product_library":[]})",
    // One record lacks release_date: the whole library is empty, never partly loaded.
    R"({"product_library":{"good":["a","b","c","d","e","f","g","h","i"],)"
    R"("bad":{"install_path":"","product_name":"","product_key":"","image_path":"","tag":"",)"
    R"("size":"","specs":"","description":""}}})",
    R"({"product_library":{"k":{"install_path":"","product_name":"","product_key":"",)"
    R"("image_path":"","tag":"","size":12,"specs":"","description":"","release_date":""}}})",
};

TEST(Settings, UnreadableLibraryLoadsEmpty) {
  for (const char* text : kUnreadableLibraries) {
    TempFolder folder;
    write_file(folder.config(), text);
    auto settings = Settings::load_or_create(folder.location());
    ASSERT_TRUE(settings.ok()) << text << ": " << settings.message();
    EXPECT_TRUE(settings->product_library.empty()) << text;
  }
}

// A change over an unreadable library first keeps the file aside, so none of its
// entries is lost.
TEST(Settings, ChangeKeepsAnUnreadableLibraryAside) {
  for (const char* text : kUnreadableLibraries) {
    TempFolder folder;
    write_file(folder.config(), text);
    Settings settings = Settings::load_or_create(folder.location()).value();
    ASSERT_TRUE(add(settings, product("new"), folder.location()).ok()) << text;

    auto names = folder.names();
    // The rewritten config.json and the copy kept aside; names() leaves out the lock file. The
    // shorter name is a prefix of the other, so it sorts first.
    ASSERT_EQ(names.size(), 2u) << text;
    EXPECT_EQ(names[0], "config.json");
    EXPECT_EQ(names[1].rfind("config.json.unreadable-", 0), 0u) << names[1];
    EXPECT_EQ(read_file(folder.path() / names[1]), text);
    // The new library starts from nothing: entries of the unreadable one, even well-formed ones,
    // are only in the copy.
    EXPECT_EQ(Settings::load(folder.location()).value().product_library.size(), 1u);

    // Once readable again, later changes keep nothing more aside.
    ASSERT_TRUE(settings.remove_product("new", folder.location()).ok());
    EXPECT_EQ(folder.names().size(), 2u);
  }
}

TEST(Settings, TwoChangesOverUnreadableFilesInOneSecondKeepBoth) {
  TempFolder folder;
  // Never loaded, which is enough here because a change reads the file itself.
  Settings settings;
  // Each round puts a different unreadable text in place. If the second copy took the first one's
  // name, only one text would be left to find.
  for (const char* text : {"[1]", "[2]"}) {
    write_file(folder.config(), text);
    ASSERT_TRUE(settings.remove_product("x", folder.location()).ok());
  }
  std::vector<std::string> kept;
  for (const auto& name : folder.names())
    if (name != "config.json") kept.push_back(read_file(folder.path() / name));
  // Sorted by content, so the test does not depend on how the copies are named.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"[1]", "[2]"}));
}

// A write that fails part-way leaves the previous config.json whole and nothing
// behind; the in-memory library stays as it was. Written through a temporary file,
// or in place (config.json has a second hard link) and failing once the new text
// has begun to go in after the old.
TEST(Settings, FailedWriteLeavesThePreviousFileIntact) {
  for (bool in_place : {false, true}) {
    TempFolder folder;
    Settings settings = Settings::load_or_create(folder.location()).value();
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(add(settings, product("k" + std::to_string(i)), folder.location()).ok());
    // Made before `names` is taken, so the link counts as part of the state that must come back.
    if (in_place) std::filesystem::create_hard_link(folder.config(), folder.path() / "link");
    const std::string before = read_file(folder.config());
    const std::vector<std::string> names = folder.names();
    // The new text is longer than the old one, so this guarantees that a limit of 4096 bytes cuts
    // the temporary file short.
    ASSERT_GT(before.size(), 4096u);

    Status status;
    {
      // In place, the new text goes in after the old, so the file would have to more than double.
      // With 6000 bytes before, the limit is 8000 and over 12000 are needed: about 2000 bytes go
      // in, then the write fails. The inner scope lifts the limit before the checks.
      testing::FileSizeLimit limit(in_place ? before.size() + 2000 : 4096);
      status = add(settings, product("one-more"), folder.location());
    }
    ASSERT_FALSE(status.ok()) << in_place;
    EXPECT_EQ(status.message(),
              "Failed to write updated config to file: File too large (os error 27)");
    EXPECT_EQ(read_file(folder.config()), before) << in_place;
    EXPECT_EQ(folder.names(), names);
    // Memory may take the new entry only once the file has it; otherwise the two would disagree
    // after the error.
    EXPECT_EQ(settings.product_library.size(), 20u);
    EXPECT_FALSE(settings.product_library.contains("one-more"));
  }
}

TEST(Settings, ChangeKeepsTheFileMode) {
  TempFolder folder;
  Settings settings = Settings::load_or_create(folder.location()).value();
  // Neither the 0600 that mkstemp gives nor the 0644 of a common umask, so a replacement file that
  // did not take over the old mode would show.
  std::filesystem::permissions(folder.config(), std::filesystem::perms(0640));
  ASSERT_TRUE(settings.remove_product("x", folder.location()).ok());
  EXPECT_EQ(std::filesystem::status(folder.config()).permissions(), std::filesystem::perms(0640));
}

}  // namespace
}  // namespace velnora
