/*
 * Pins down what parse() accepts, what it builds and the exact text of its errors. A table of bad
 * inputs feeds one parameterized test; the other tests parse one input apiece and examine the
 * resulting Value. They assert ok() first, because the value is dereferenced afterwards and must
 * exist.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json.hpp"

namespace velnora::json {
namespace {

struct ErrorCase {
  std::string text;
  std::string message;
};

// GoogleTest finds this through the namespace of ErrorCase and prints the input instead of a dump
// of the object's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.text; }

// The depth error points at the bracket that goes too deep. 129 brackets fail at column 129; in
// {"a": followed by 128 brackets the object is itself a level, so the last bracket is level 129,
// at column 5 + 128 = 133.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Generic values: the syntax errors, where a value is read whole instead of skipped.
const ErrorCase kErrorCases[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {" \n ", "EOF while parsing a value at line 2 column 1"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {"[1", "EOF while parsing a list at line 1 column 2"},
    {"[", "EOF while parsing a list at line 1 column 1"},
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
    {"{,}", "key must be a string at line 1 column 2"},
    {"[-]", "invalid number at line 1 column 3"},
    {"-", "EOF while parsing a value at line 1 column 1"},
    {"1.", "EOF while parsing a value at line 1 column 2"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e", "EOF while parsing a value at line 1 column 2"},
    {"1e+x", "invalid number at line 1 column 4"},
    {"00", "invalid number at line 1 column 2"},
    {"+1", "expected value at line 1 column 1"},
    {"1e309", "number out of range at line 1 column 5"},
    {"-1e400", "number out of range at line 1 column 6"},
    {"1e99999999999", "number out of range at line 1 column 12"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulL", "expected ident at line 1 column 4"},
    {"[true false]", "expected `,` or `]` at line 1 column 7"},
    {"1 2", "trailing characters at line 1 column 3"},
    {"{} //", "trailing characters at line 1 column 4"},
    {"/* c */ 1", "expected value at line 1 column 1"},
    {"'a'", "expected value at line 1 column 1"},
    {"\"a\tb\"",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
    {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
    {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
    {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 4"},
    {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
    {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
    {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
    {nested(129), "recursion limit exceeded at line 1 column 129"},
    {"{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"},
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, GiveTheExactMessage) {
  auto value = parse(GetParam().text);
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseErrors, testing::ValuesIn(kErrorCases));

TEST(Parse, NestsUpTo128Levels) {
  auto value = parse(nested(128));
  ASSERT_TRUE(value.ok()) << value.message();
  int depth = 0;
  for (const Value* v = &*value; v->is_array(); v = v->empty() ? nullptr : &(*v)[0]) {
    ++depth;
    // The innermost array is counted before the loop ends, so 128 pairs of brackets give a depth
    // of 128.
    if (v->empty()) break;
  }
  EXPECT_EQ(depth, 128);
}

TEST(Parse, ObjectsKeepTheLastValueOfARepeatedKeyInByteOrder) {
  auto value = parse(R"({"b":1,"a":{"x":1,"x":[2]},"b":"last","\u00e9":0,"Z":0,"":0})");
  ASSERT_TRUE(value.ok()) << value.message();
  EXPECT_EQ((*value)["b"], "last");
  EXPECT_EQ((*value)["a"]["x"], Value::array({2}));
  std::string keys;
  for (const auto& [key, member] : value->items()) keys += "<" + key + ">";
  // The brackets make the empty key visible. Keys sort by byte value: "Z" is 5A, "a" is 61, and
  // the first byte of "é" is C3.
  EXPECT_EQ(keys, "<><Z><a><b><\xc3\xa9>");
}

TEST(Parse, KeepsWholeNumbersExactAndTellsThemFromFloats) {
  auto value = parse(
      R"([18446744073709551615,-9223372036854775808,18446744073709551616,-0,1E2,0.5e-1,1e-400,)"
      R"(-9223372036854775809,0e99999999999,12.50])");
  ASSERT_TRUE(value.ok()) << value.message();
  const auto& a = *value;
  EXPECT_TRUE(a[0].is_number_unsigned());
  // 2^64 - 1, the largest unsigned 64-bit value; the third number is one more and so becomes a
  // float.
  EXPECT_EQ(a[0].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(a[1].is_number_integer() && !a[1].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(a[2].is_number_float());
  // An exact comparison works because 2^64 is a power of two, which a double holds without
  // rounding.
  EXPECT_EQ(a[2].get<double>(), 18446744073709551616.0);
  // A whole number cannot carry the sign of -0, so it is kept as a float.
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(std::signbit(a[3].get<double>()));
  EXPECT_EQ(a[4].get<double>(), 100.0);
  EXPECT_EQ(a[5].get<double>(), 0.05);
  // Too small a number becomes zero, whereas too large a one, such as 1e309, is an error.
  EXPECT_EQ(a[6].get<double>(), 0.0);
  // One below INT64_MIN, so it no longer fits a signed integer.
  EXPECT_TRUE(a[7].is_number_float());
  // A zero stays zero under a huge exponent; 1e99999999999 in the table above is out of range.
  EXPECT_EQ(a[8].get<double>(), 0.0);
  EXPECT_EQ(a[9].get<double>(), 12.5);
}

TEST(Parse, DecodesEveryEscapeAndKeepsUtf8) {
  auto value = parse(R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "é€😀", "\u0000"])");
  ASSERT_TRUE(value.ok()) << value.message();
  EXPECT_EQ((*value)[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ((*value)[1], "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // The same characters typed directly must equal the escaped ones, once the one-byte "A" in front
  // is dropped.
  EXPECT_EQ((*value)[2], (*value)[1].get<std::string>().substr(1));
  // Built with a length, because a plain literal would compare as an empty string.
  EXPECT_EQ((*value)[3].get<std::string>(), std::string(1, '\0'));
}

TEST(Parse, AcceptsTheFourWhitespaceBytesAroundEveryToken) {
  auto value = parse(" \t\r\n{ \"a\" :\n[ true ,\tfalse , null ] } \r\n");
  ASSERT_TRUE(value.ok()) << value.message();
  EXPECT_EQ(*value, Value::parse(R"({"a":[true,false,null]})"));
}

}  // namespace
}  // namespace velnora::json
