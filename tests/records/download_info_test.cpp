/*
 * Checks how DownloadInfo::from_text turns the service's JSON answer into a record, and the exact
 * wording and position of its refusals. A table of faulty texts runs through one parameterised
 * test that compares whole messages. The reading tests share one expected record, which the object
 * form, the array form and an object full of unknown members must all produce. The limit tests
 * build their texts with small helpers, take the longest value that fits and one step more, and
 * work out the expected column from the text they built.
 */
#include "records/download_info.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velnora {
namespace {

// Messages are compared whole, so a change in wording or in the place reported shows up here.
struct ErrorCase {
  // May hold more than one fault; the one met first is reported. In {"message":"m"} x the record
  // ends at its brace, so the missing `urls` is named and the stray x is not.
  std::string text;
  // Columns count bytes from 1. In {"a" 1} the 1 is the sixth byte, hence column 6. A text that
  // ends too early gives its length, 0 for an empty one. A wrong number or string is placed at its
  // last byte, as with -1 at column 20, but a wrong array or object at the byte before its
  // bracket, as with column 11 for {"message":[]}.
  std::string message;
};

// GoogleTest finds this by its name and by the namespace of ErrorCase, so both must stay. Failures
// then show the JSON text instead of the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.text; }

// Each text read as the service's answer, with the exact message it must give.
const ErrorCase kErrorCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {R"({"message":"m",})", "trailing comma at line 1 column 16"},
    {R"({"message":"m")", "EOF while parsing an object at line 1 column 14"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {R"({1:2})", "key must be a string at line 1 column 2"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a":tru})", "expected ident at line 1 column 9"},
    {R"({"a":})", "expected value at line 1 column 6"},
    {R"({"a":"\q"})", "invalid escape at line 1 column 8"},
    {R"({"a":-})", "invalid number at line 1 column 7"},
    {R"({"a":01})", "invalid number at line 1 column 7"},
    {R"({"a":"abc)", "EOF while parsing a string at line 1 column 9"},
    {R"("text")", "invalid type: string \"text\", expected struct DownloadInfo at line 1 column 6"},
    {"null", "invalid type: null, expected struct DownloadInfo at line 1 column 4"},
    {R"({"urls":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
    {R"({"download_count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
    {R"({"download_count":1e3})",
     "invalid type: floating point `1000.0`, expected u32 at line 1 column 21"},
    {R"({"product_name":"a","product_name":"a"})",
     "duplicate field `product_name` at line 1 column 34"},
    {R"(["m",[],"f","p","k",1,"t","s","d"])",
     "invalid length 9, expected struct DownloadInfo with 10 elements at line 1 column 34"},
    {R"(["m",[],"f","p","k",1,"t","s","d","r","x"])", "trailing characters at line 1 column 39"},
    {R"({"message":"m"} x)", "missing field `urls` at line 1 column 15"},
    // The same family, elsewhere in the text.
    {R"({"urls":["a" "b"]})", "expected `,` or `]` at line 1 column 14"},
    {R"({"urls":["a",)", "EOF while parsing a value at line 1 column 13"},
    {R"({"urls":["a")", "EOF while parsing a list at line 1 column 12"},
    {R"({"urls":["a",]})", "trailing comma at line 1 column 14"},
    {"{\"message\":\"a\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
    {"{\"x\":\"a\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    {R"({"download_count":1e999})", "number out of range at line 1 column 23"},
    {R"({"message":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
    {R"({"message":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 24"},
    {R"({"message":"\ud800x"})", "unexpected end of hex escape at line 1 column 19"},
    // A bad hex digit is named at its own column, also in a skipped value.
    {R"({"message":"\u12G4"})", "invalid escape at line 1 column 17"},
    {R"({"message":"\u12"})", "invalid escape at line 1 column 17"},
    {R"({"message":"\uD800\u12"})", "invalid escape at line 1 column 23"},
    {R"({"x":"\uz000"})", "invalid escape at line 1 column 9"},
    {R"({"message":"\u12)", "EOF while parsing a string at line 1 column 16"},
    {"{\"message\":\"\xff\"}", "invalid unicode code point at line 1 column 14"},
    // Lines count from 1 and columns restart after each line feed.
    {"{\n  \"message\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 14"},
    {"{\n\n  \"urls\": [1]}", "invalid type: integer `1`, expected a string at line 3 column 12"},
    // What was found, as messages name it.
    {R"({"message":null})", "invalid type: null, expected a string at line 1 column 15"},
    {R"({"message":true})", "invalid type: boolean `true`, expected a string at line 1 column 15"},
    {R"({"message":5.0})",
     "invalid type: floating point `5.0`, expected a string at line 1 column 14"},
    {R"({"message":-0})",
     "invalid type: floating point `-0.0`, expected a string at line 1 column 13"},
    {R"({"message":[]})", "invalid type: sequence, expected a string at line 1 column 11"},
    {R"({"message":{}})", "invalid type: map, expected a string at line 1 column 11"},
    {R"({"download_count":"12"})", "invalid type: string \"12\", expected u32 at line 1 column 22"},
    {R"({"download_count":4294967296})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
    {R"({"download_count":18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 38"},
    {R"({"download_count":5.0})",
     "invalid type: floating point `5.0`, expected u32 at line 1 column 21"},
    {R"({"download_count":-0})",
     "invalid type: floating point `-0.0`, expected u32 at line 1 column 20"},
    {R"({"urls":[2]})", "invalid type: integer `2`, expected a string at line 1 column 10"},
    {"5", "invalid type: integer `5`, expected struct DownloadInfo at line 1 column 1"},
    {R"({"message":"a\"b\\c\n"} )", "missing field `urls` at line 1 column 23"},
    // Record-level errors: the first missing field in field order, after the closing brace.
    {R"({"message":"m","file_name":"f"})", "missing field `urls` at line 1 column 31"},
    {R"({"urls":[],"message":"m","download_count":0})",
     "missing field `file_name` at line 1 column 44"},
    {"[]", "invalid length 0, expected struct DownloadInfo with 10 elements at line 1 column 2"},
    {R"({"product_key":"k", "product_key" :1})",
     "duplicate field `product_key` at line 1 column 34"},
    {R"(["m",[],"f","p","k",1,"t","s","d","r",])", "trailing comma at line 1 column 39"},
    {R"({"message":"m"} {})", "missing field `urls` at line 1 column 15"},
};

// For the count the table tells two refusals apart. An integer out of range, -1 or 4294967296 (one
// above the largest 32-bit value), is an "invalid value". Whatever is read as floating point is an
// "invalid type": 5.0, 1e3, -0, and also 18446744073709551616, which is 2^64 and no longer fits a
// 64-bit integer.
class DownloadInfoErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DownloadInfoErrors, GiveTheExactMessage) {
  auto info = DownloadInfo::from_text(GetParam().text);
  // Must stop the test here, since only a failed result has a message to compare.
  ASSERT_FALSE(info.ok()) << GetParam().text;
  EXPECT_EQ(info.message(), GetParam().message) << GetParam().text;
}

// The cases are named by their position, as in "Table/DownloadInfoErrors.GiveTheExactMessage/0",
// so an entry put into the middle of the table renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, DownloadInfoErrors, testing::ValuesIn(kErrorCases));

// Filled by position in the order the fields are declared: message, urls, file_name, product_name,
// product_key, download_count, tag, specs, description, release_date. The texts all differ, so two
// swapped fields make the comparison fail. The count is the largest that 32 bits hold.
const DownloadInfo kFull{"ok",      {"https://a/1.zip", "https://a/2.zip"},
                         "Kit.zip", "Kit",
                         "kit-1",   4294967295u,
                         "SDK",     "44.1 kHz",
                         "Drums",   "2024-01-02"};

// The same values as kFull; a change to one needs the same change to the other, and to the array
// and skipping tests.
const char kFullObject[] = R"({
  "message": "ok",
  "urls": ["https://a/1.zip", "https://a/2.zip"],
  "file_name": "Kit.zip", "product_name": "Kit", "product_key": "kit-1",
  "download_count": 4294967295, "tag": "SDK", "specs": "44.1 kHz",
  "description": "Drums", "release_date": "2024-01-02"
})";

TEST(DownloadInfo, ReadsTheObjectForm) {
  auto info = DownloadInfo::from_text(kFullObject);
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(*info, kFull);
}

// The array carries no names, so its ten elements must stand in the order of the fields.
TEST(DownloadInfo, ReadsTheArrayFormLikeTheObject) {
  auto info = DownloadInfo::from_text(
      R"(["ok",["https://a/1.zip","https://a/2.zip"],"Kit.zip","Kit","kit-1",4294967295,"SDK",)"
      R"("44.1 kHz","Drums","2024-01-02"])");
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(*info, kFull);
}

TEST(DownloadInfo, SkipsOtherMembersWhateverTheirValuesAndDepth) {
  // 5000 arrays inside one another: a reader that called itself for each level would use up stack
  // here, so skipping must not depend on depth.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  std::string text = R"({"extra":{"a":[1,2.5e3,null,true,"\ud800"]},"release_date":"2024-01-02",)"
                     R"("extra":)" +
                     deep +
                     R"(,"tag":"SDK","specs":"44.1 kHz","description":"Drums",)"
                     R"("download_count":4294967295,"product_key":"kit-1","product_name":"Kit",)"
                     R"("file_name":"Kit.zip","urls":["https://a/1.zip","https://a/2.zip"],)"
                     R"("Message":1,"message":"ok"}  )"
                     "\n";
  auto info = DownloadInfo::from_text(text);
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(*info, kFull);
}

TEST(DownloadInfo, DecodesEscapesAndKeepsEmptyTexts) {
  auto info = DownloadInfo::from_text(
      R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00",[],"","","",0,"","","",""])");
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info->message, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_TRUE(info->urls.empty());
  EXPECT_EQ(info->download_count, 0u);
}

// Labels of `size` bytes made of `unit`, which may be a character of several bytes.
std::string repeated(std::string_view unit, std::size_t size) {
  // Adds whole units, so a size that is no multiple of the unit is overshot: two-byte units with
  // size 5 give 6 bytes.
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

// The name and tag go in as they are, so they must need no JSON escaping. The part addresses are
// empty texts, which keeps the text short at thousands of parts.
std::string info_text(std::size_t parts, const std::string& name, const std::string& tag) {
  std::string text = R"({"message":"ok","urls":[)";
  // The first part takes two bytes and each later one three with its comma; the column worked out
  // for too many parts relies on this.
  for (std::size_t i = 0; i < parts; ++i) text += i == 0 ? R"("")" : R"(,"")";
  return text + R"(],"file_name":"f.zip","product_name":")" + name +
         R"(","product_key":"k","download_count":1,"tag":")" + tag +
         R"(","specs":"","description":"","release_date":""})";
}

TEST(DownloadInfo, TakesPartsNamesAndTagsUpToTheirLimitsAndRefusesOneMore) {
  constexpr std::size_t kParts = DownloadInfo::kMostParts;
  constexpr std::size_t kLabel = DownloadInfo::kLongestLabel;
  const std::string name = repeated("n", kLabel);
  const std::string accented = repeated("\xC3\xA9", kLabel);  // 2-byte characters
  // Each text reaches one or more limits exactly: parts, name and tag together, then a name of
  // two-byte characters, then the tag with no parts at all.
  for (const std::string& text :
       {info_text(kParts, name, name), info_text(1, accented, "sdk"), info_text(0, "Kit", name)}) {
    auto info = DownloadInfo::from_text(text);
    ASSERT_TRUE(info.ok()) << info.message();
    EXPECT_LE(info->product_name.size(), kLabel);
    EXPECT_LE(info->tag.size(), kLabel);
  }
  EXPECT_EQ(DownloadInfo::from_text(info_text(kParts, "Kit", "sdk"))->urls.size(), kParts);

  struct Case {
    std::string text;
    std::string message;
  };
  const std::string too_many = info_text(kParts + 1, "Kit", "sdk");
  const std::string long_name = info_text(1, name + "n", "sdk");
  const std::string long_accented = info_text(1, accented + "\xC3\xA9", "sdk");
  const std::string long_tag = info_text(1, "Kit", name + "n");
  // Takes a column counted from 1, whereas find() gives an offset from 0; hence the "+ 1" in the
  // cases below.
  const auto column = [](std::size_t at) { return " at line 1 column " + std::to_string(at); };
  // The first address opens at offset 24 and address i at 24 + 3 * i. With 4096 allowed, the first
  // one too many opens at 24 + 12288 = 12312, which is column 12313. For the long texts the search
  // finds the closing quotation mark itself.
  const Case cases[] = {
      // At the first byte of the address past the limit.
      {too_many, "the download information lists more than 4096 part addresses" +
                     column(too_many.find(R"("")") + 3 * kParts + 1)},
      // After the closing quotation mark of the text that is too long.
      {long_name, "the product name is longer than 4096 bytes" +
                      column(long_name.find(R"(","product_key")") + 1)},
      {long_accented, "the product name is longer than 4096 bytes" +
                          column(long_accented.find(R"(","product_key")") + 1)},
      {long_tag, "the tag is longer than 4096 bytes" + column(long_tag.find(R"(","specs")") + 1)},
  };
  for (const Case& c : cases) {
    auto info = DownloadInfo::from_text(c.text);
    ASSERT_FALSE(info.ok()) << c.message;
    EXPECT_EQ(info.message(), c.message);
  }
}

// An answer whose every field is short but `key`'s (for "urls", its one part address), which
// is `value` as it stands in the text, escapes and all.
std::string text_with(std::string_view key, const std::string& value) {
  // The names must match the keys given by the caller: an unknown key would change nothing and
  // leave a text that reads without error.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"message", R"("ok")"},        {"urls", R"(["https://a/1.zip"])"},
      {"file_name", R"("Kit.zip")"}, {"product_name", R"("Kit")"},
      {"product_key", R"("kit-1")"}, {"download_count", "1"},
      {"tag", R"("sdk")"},           {"specs", R"("44.1 kHz")"},
      {"description", R"("Drums")"}, {"release_date", R"("2024-01-02")"}};
  std::string text = "{";
  for (const auto& [name, standing] : fields) {
    // Longer than the opening brace means that a member is already there and a comma is due.
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(name) + "\":";
    if (name != key)
      text += standing;
    else
      text += name == "urls" ? "[\"" + value + "\"]" : "\"" + value + "\"";
  }
  return text + "}";
}

TEST(DownloadInfo, TakesEveryTextUpToItsLimitAfterDecodingAndRefusesOneByteMore) {
  struct Case {
    std::string_view key;
    // A member pointer lets one loop check nine different fields; `urls` is a list and not a
    // string, so it cannot have one.
    std::string DownloadInfo::*field;  // null for the part address
    std::size_t longest;
    // Carries its verb, because "the specs are" is plural where the others are singular.
    std::string_view called;
  };
  constexpr std::size_t kLabel = DownloadInfo::kLongestLabel;
  constexpr std::size_t kProse = DownloadInfo::kLongestProse;
  const Case cases[] = {
      {"message", &DownloadInfo::message, kProse, "the message is"},
      {"urls", nullptr, DownloadInfo::kLongestAddress, "a part address is"},
      {"file_name", &DownloadInfo::file_name, kLabel, "the file name is"},
      {"product_name", &DownloadInfo::product_name, kLabel, "the product name is"},
      {"product_key", &DownloadInfo::product_key, kLabel, "the product key is"},
      {"tag", &DownloadInfo::tag, kLabel, "the tag is"},
      {"specs", &DownloadInfo::specs, kProse, "the specs are"},
      {"description", &DownloadInfo::description, kProse, "the description is"},
      {"release_date", &DownloadInfo::release_date, kLabel, "the release date is"},
  };
  for (const Case& c : cases) {
    // The limit counts decoded bytes: an escaped "é" is six bytes of text and two of UTF-8.
    const std::string escaped = repeated("\\u00e9", c.longest / 2 * 6);
    // With a limit of 4096, 2048 escapes make 12288 bytes of text and exactly 4096 decoded. This
    // needs even limits: with an odd one the escaped value would decode to one byte less than the
    // limit and its expected text to one byte more.
    const std::pair<std::string, std::string> fitting[] = {
        {std::string(c.longest, 'x'), std::string(c.longest, 'x')},
        {escaped, repeated("\xC3\xA9", c.longest)}};
    for (const auto& [value, decoded] : fitting) {
      auto info = DownloadInfo::from_text(text_with(c.key, value));
      ASSERT_TRUE(info.ok()) << c.key << ": " << info.message();
      EXPECT_EQ(c.field ? (*info).*c.field : info->urls.at(0), decoded) << c.key;
    }
    // Both values decode to one byte above the limit, the second one in spite of its far longer
    // text.
    for (const std::string& value : {std::string(c.longest + 1, 'x'), escaped + "x"}) {
      // Kept in a variable because the expected column is worked out from it. Unlike the limit,
      // the column counts the bytes as written: a `message` value starts at offset 12, so its
      // closing quotation mark is at column 13 plus the written length.
      const std::string text = text_with(c.key, value);
      auto info = DownloadInfo::from_text(text);
      ASSERT_FALSE(info.ok()) << c.key;
      // Placed after the closing quotation mark of the text that is too long.
      EXPECT_EQ(info.message(), std::string(c.called) + " longer than " +
                                    std::to_string(c.longest) + " bytes at line 1 column " +
                                    std::to_string(text.find(value) + value.size() + 1));
    }
  }
}

}  // namespace
}  // namespace velnora
