/*
 * Checks how compressed assets are looked up by exact key and how page requests are answered from
 * them. Most tests share one fixture table, whose decompressed bodies must equal the files under
 * VELNORA_FIXTURE_DIR; the damaged-entry and missing-index cases build a small table by hand. A
 * request that matches nothing is answered with the index page, so a wrong lookup shows up as a
 * wrong key or type and not as a failed call.
 */
#include "app_context/asset_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace velnora::assets;

const AssetTable& fixture_asset_table();

namespace {

// The path must not start with a slash: joining an absolute path would discard
// VELNORA_FIXTURE_DIR, so callers cut the first character off the key. A file that cannot be
// opened reads as an empty string, which then shows as a body mismatch.
std::string fixture_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(VELNORA_FIXTURE_DIR) / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(AssetTable, GetAnswersThePlainBytesOfEveryFile) {
  const AssetTable& table = fixture_asset_table();
  std::set<std::string> seen;
  for (const AssetEntry& entry : iter_assets(table)) {
    EXPECT_TRUE(seen.insert(std::string(entry.key)).second) << "twice: " << entry.key;
    auto plain = get_asset(table, entry.key);
    ASSERT_TRUE(plain) << entry.key;
    EXPECT_EQ(as_text(*plain), fixture_file(std::string(entry.key.substr(1)))) << entry.key;
    // iterate hands out the stored stream, not the plain bytes.
    EXPECT_EQ(*brotli_decompress(entry.compressed), *plain);
  }
  // Together with the duplicate check above, this pins thirteen distinct keys; it has to change
  // whenever the fixture gains or loses a file.
  EXPECT_EQ(seen.size(), 13u);
  EXPECT_TRUE(seen.count("/docs/index.html"));
}

TEST(AssetTable, KeysAreExactBytes) {
  const AssetTable& table = fixture_asset_table();
  EXPECT_TRUE(get_asset(table, "/index.html"));
  // The variants differ by case, a missing slash, a trailing space and a doubled slash. get_asset
  // tidies none of them; cleaning up a path belongs to serve_asset.
  for (const char* key : {"/INDEX.html", "index.html", "/index.html ", "//index.html"})
    EXPECT_FALSE(get_asset(table, key)) << key;
}

TEST(AssetTable, CspHashesAreTheScriptHashOfThePage) {
  const auto hashes = csp_hashes(fixture_asset_table(), "/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspKind::script);
  // sha256 of the fixture's "console.log(\"app\");\n", standard padded Base64.
  EXPECT_EQ(hashes[0].text, "'sha256-b0wRP1l0lEIqepjFcKQDB8dAOfMM9dfLe8+hte1QwXg='");
  // The opening quote and "sha256-" take 8 characters, the 32 digest bytes take 44 in padded
  // Base64, and the closing quote takes 1: 53.
  EXPECT_EQ(hashes[0].text.size(), 53u);
  EXPECT_EQ(csp_hashes(fixture_asset_table(), "/about.html").size(), 1u);
}

TEST(AssetServing, RequestsFindTheirFileAndType) {
  struct Case {
    const char* request;
    const char* key;
    const char* type;
  };
  // Query and fragment are dropped, %61 is decoded to "a" and a backslash counts as a slash, but
  // dot segments are not resolved and so end at the index page. "/about" finds its .html file and
  // "/docs" its folder's index. The type follows the file served, not the request: "/missing.png"
  // is text/html. Files of no known type, such as "/notes.txt", are text/html too.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/library", "/index.html", "text/html"},
      {"/library/", "/index.html", "text/html"},
      {"/free-audio-bundles", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js?v=3#top", "/assets/app.js", "text/javascript"},
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      {"/assets\\app.js", "/assets/app.js", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets/logo.png", "/assets/logo.png", "image/png"},
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff"},
      {"/assets/font.woff", "/assets/font.woff", "application/font-woff"},
      {"/module.wasm", "/module.wasm", "application/wasm"},
      {"/anim.riv", "/anim.riv", "text/html"},
      {"/assets/icon.svg", "/assets/icon.svg", "image/svg+xml"},
      {"/data.json", "/data.json", "application/json"},
      {"/notes.txt", "/notes.txt", "text/html"},
      {"/Assets/app.js", "/index.html", "text/html"},
      {"/assets/./app.js", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      {"/missing.png", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(fixture_asset_table(), c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->content_type, c.type) << c.request;
    EXPECT_EQ(as_text(served->body), fixture_file(std::string(c.key).substr(1))) << c.request;
  }
}

// %C3%A9 forms one valid character and is kept, while a lone ff byte becomes U+FFFD, encoded as ef
// bf bd. "%zz" and the cut-off "%4" are not two hex digits after a percent sign, so they stay as
// written.
TEST(AssetServing, PercentDecodingReplacesBrokenUtf8) {
  EXPECT_EQ(percent_decode_lossy("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_lossy("/%C3%A9"), "/\xc3\xa9");
  EXPECT_EQ(percent_decode_lossy("/%ff"), "/\xef\xbf\xbd");
  EXPECT_EQ(percent_decode_lossy("/%zz%4"), "/%zz%4");
}

namespace {

// A table made in the test: the index page, and a script whose stored stream is damaged.
struct HandMadeTable {
  // The entries are built from spans over these two vectors, so both are filled before the entries
  // and must not be resized afterwards.
  std::vector<unsigned char> index_stream;
  std::vector<unsigned char> broken_stream;
  std::vector<AssetEntry> entries;
  PerfectHashLayout layout;
  AssetTable table;

  explicit HandMadeTable(bool with_index) {
    // "<!doctype html>ok" compressed, then cut short.
    compress("<!doctype html>ok", index_stream);
    // Half a stream has no proper end, so decompressing it fails even though its first bytes are
    // valid.
    broken_stream.assign(index_stream.begin(), index_stream.begin() + index_stream.size() / 2);
    // The damaged script must stay first: the loop below gives the broken stream to index 0 and
    // the intact one to any other.
    std::vector<std::string_view> keys = {"/assets/broken.js"};
    if (with_index) keys.push_back("/index.html");
    layout = build_perfect_hash(keys);
    // Each slot is an index into keys, listed in table order. Entries pushed in another order
    // would not be where the lookup expects them.
    for (std::size_t slot : layout.order)
      entries.push_back({keys[slot], slot == 0 ? std::span<const unsigned char>(broken_stream)
                                               : std::span<const unsigned char>(index_stream)});
    table = AssetTable{{layout.hash_key, layout.displacements, entries}, {}, {}};
  }

  static void compress(const std::string& text, std::vector<unsigned char>& out);
};

}  // namespace

// ASSERT_TRUE needs a function that returns void and cannot stand in a constructor, so the result
// comes back through out. The encoder takes size as the room available and sets it to the bytes
// written, hence the second resize.
void HandMadeTable::compress(const std::string& text, std::vector<unsigned char>& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  out.resize(size);
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
}

// The key exists, but its stream does not decompress, so get_asset answers nothing and serve_asset
// goes on to the intact index page.
TEST(AssetServing, DamagedEntryCountsAsMissing) {
  HandMadeTable made(true);
  EXPECT_FALSE(get_asset(made.table, "/assets/broken.js"));
  auto served = serve_asset(made.table, "/assets/broken.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(as_text(served->body), "<!doctype html>ok");
}

// This table holds just the damaged script, so the fallback finds no page either, and the error
// has to name the requested path.
TEST(AssetServing, FailsOnlyWithoutTheIndexPage) {
  HandMadeTable made(false);
  auto served = serve_asset(made.table, "/library");
  ASSERT_FALSE(served);
  EXPECT_NE(served.message().find("/library"), std::string::npos);
}

TEST(AssetServing, SniffingReadsSignaturesFirst) {
  struct Case {
    std::string bytes;
    std::string_view type;
  };
  // The wasm case passes its length because a plain literal would end at the leading NUL. Leading
  // white space and letter case do not hide a doctype, but "<htmlx>" is a different tag; an empty
  // type means nothing was recognised.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\nrest", "image/png"},
      {"wOF2....", "application/font-woff"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"  \n<!DOCTYPE HTML><html>", "text/html"},
      {"<html>", "text/html"},
      {"<htmlx>", ""},
      {"console.log(1)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(sniff_content_type(bytes), c.type) << c.bytes;
  }
}
