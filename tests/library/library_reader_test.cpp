#include "installer_context/library_reader.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace velnora {
namespace {

// The library as a generic reading finds it: parse the whole text, then read each
// record from its value. The streaming reader must agree with it everywhere.
Result<LibraryReading> read_generically(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::move(document).error();
  LibraryReading reading;
  if (!document->is_object()) {
    reading.readable = false;
    return reading;
  }
  auto member = document->find("product_library");
  if (member == document->end()) return reading;
  if (!member->is_object()) {
    reading.readable = false;
    return reading;
  }
  for (const auto& [key, value] : member->items()) {
    auto product = InstalledProduct::from_value(value);
    if (!product) return LibraryReading{{}, false};
    reading.library.emplace(key, *product);
  }
  return reading;
}

const std::string kRecord =
    R"({"install_path":"/p","product_name":"N","product_key":"k","image_path":"","tag":"sdk",)"
    R"("size":"1.00 MB","specs":"s","description":"d","release_date":"r"})";
const std::string kArray = R"(["/p","N","k","","sdk","1.00 MB","s","d","r"])";

TEST(LibraryReader, AgreesWithTheGenericReading) {
  const std::string cases[] = {
      R"({"product_library":{}})",
      "{\"product_library\":{\"a\":" + kRecord + ",\"b\":" + kArray + "}}",
      // Repeated product key: the last record counts, valid or not.
      "{\"product_library\":{\"a\":1,\"a\":" + kRecord + "}}",
      "{\"product_library\":{\"a\":" + kRecord + ",\"a\":1}}",
      // Repeated member inside a record: the last value counts.
      R"({"product_library":{"a":{"install_path":5,"install_path":"/x","product_name":"N",)"
      R"("product_key":"k","image_path":"","tag":"","size":"","specs":"","description":"",)"
      R"("release_date":""}}})",
      R"({"product_library":{"a":{"install_path":"/x","install_path":null,"product_name":"N",)"
      R"("product_key":"k","image_path":"","tag":"","size":"","specs":"","description":"",)"
      R"("release_date":""}}})",
      // Repeated product_library: the last one counts.
      "{\"product_library\":[],\"product_library\":{\"a\":" + kRecord + "}}",
      "{\"product_library\":{\"a\":" + kRecord + "},\"product_library\":7}",
      // Other members, however deep, are skipped.
      "{\"x\":[[[{\"y\":[1,2,{\"z\":null}]}]]],\"product_library\":{\"a\":" + kRecord +
          "},\"w\":\"\\u00fc\"}",
      // Extra members of a record are skipped; a case-different name is not a field.
      "{\"product_library\":{\"a\":{\"extra\":{\"q\":[1]}," + kRecord.substr(1) + "}}",
      R"({"product_library":{"a":{"Install_path":"/p","product_name":"N","product_key":"k",)"
      R"("image_path":"","tag":"","size":"","specs":"","description":"","release_date":""}}})",
      R"({"product_library":{"a":["/p","N","k","","sdk","1.00 MB","s","d"]}})",
      R"({"product_library":{"a":["/p","N","k","","sdk","1.00 MB","s","d","r","x"]}})",
      R"({"product_library":{"a":["/p","N","k","","sdk","1.00 MB","s","d",1]}})",
      R"({"product_library":{"a":"text"}})",
      R"({"product_library":null})",
      R"({"other":1})",
      "[]",
      "\"text\"",
      " \n{\"product_library\":{\"\\u00e9\\n\":" + kRecord + "}}\t ",
  };
  for (const auto& text : cases) {
    auto expected = read_generically(text);
    ASSERT_TRUE(expected.ok()) << text;
    auto read = read_library(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.message();
    EXPECT_EQ(read->readable, expected->readable) << text;
    EXPECT_EQ(read->library, expected->library) << text;
  }
}

TEST(LibraryReader, TextThatIsNotOneJsonValueIsAnError) {
  for (std::string text :
       {"", "{", R"({"product_library":{},})", R"({"product_library":{}} {})", "[1,]",
        R"({"x":[1,2}})", R"({"product_library":{"a":["x",]}})", "{\"a\":\"\xff\"}",
        R"({"product_library":{"a":{"tag":"\q"}}})", "nul"}) {
    EXPECT_FALSE(read_library(text).ok()) << text;
    EXPECT_FALSE(json::parse(text).ok()) << text;
  }
}

}  // namespace
}  // namespace velnora
