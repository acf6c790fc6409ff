/*
 * Checks the compact and the indented text that JSON values are written as. A table supplies
 * inputs that are parsed, written in both forms and read back, so these tests rely on parse() as
 * well; a last test builds an OrderedValue by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace velnora::json {
namespace {

struct WriteCase {
  std::string text;  // read, then written back
  std::string compact;
  std::string pretty;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.text; }

// Members of a parsed object come out sorted by key, so "a" moves ahead of "b". Floats stay
// recognizable as such: 1e3 becomes 1000.0, and 123456789012345680000, too large for 64 bits,
// becomes 1.2345678901234568e20. Empty arrays and objects stay on one line even when indented.
const WriteCase kCases[] = {
    {"{}", "{}", "{}"},
    {"[]", "[]", "[]"},
    {R"({"product_library":{}})", R"({"product_library":{}})", "{\n  \"product_library\": {}\n}"},
    {R"({"b":[1,[],{"c":null}],"a":true})", R"({"a":true,"b":[1,[],{"c":null}]})",
     "{\n  \"a\": true,\n  \"b\": [\n    1,\n    [],\n    {\n      \"c\": null\n    }\n  ]\n}"},
    {"[5.0,1e3,-0.0,0.1,1e300,1.5e-7,123456789012345680000,-12,18446744073709551615]",
     "[5.0,1000.0,-0.0,0.1,1e300,1.5e-7,1.2345678901234568e20,-12,18446744073709551615]",
     "[\n  5.0,\n  1000.0,\n  -0.0,\n  0.1,\n  1e300,\n  1.5e-7,\n  1.2345678901234568e20,\n  "
     "-12,\n  18446744073709551615\n]"},
    // Quotation mark, backslash and control characters escaped; UTF-8 and "/" as they are.
    {R"(["\"\\\/\b\f\n\r\t\u0001\u001f\u007fé😀"])",
     "[\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\"]",
     "[\n  \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xf0\x9f\x98\x80\"\n]"},
};

class WriteForms : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteForms, CompactAndIndented) {
  auto value = parse(GetParam().text);
  ASSERT_TRUE(value.ok()) << value.message();
  EXPECT_EQ(write_compact(*value), GetParam().compact);
  EXPECT_EQ(write_pretty(*value), GetParam().pretty);
  // What is written reads back as the same value.
  auto again = parse(write_pretty(*value));
  ASSERT_TRUE(again.ok()) << again.message();
  // Comparing text also catches a number that changed kind, such as 5.0 coming back as 5.
  EXPECT_EQ(write_compact(*again), GetParam().compact);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteForms, testing::ValuesIn(kCases));

TEST(Write, OrderedValuesKeepTheirMemberOrder) {
  OrderedValue record = OrderedValue::object();
  // Added out of alphabetical order on purpose, since sorting would put "a" first.
  record["z"] = "1";
  record["a"] = OrderedValue::object();
  record["m"] = OrderedValue::array({1, "x"});
  EXPECT_EQ(write_compact(record), R"({"z":"1","a":{},"m":[1,"x"]})");
  EXPECT_EQ(write_pretty(record),
            "{\n  \"z\": \"1\",\n  \"a\": {},\n  \"m\": [\n    1,\n    \"x\"\n  ]\n}");
}

}  // namespace
}  // namespace velnora::json
