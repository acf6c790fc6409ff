/*
 * Checks how the three `from_value` readers turn a parsed JSON value into a typed record or into
 * an error text. A table of wrong inputs runs through one helper, which picks the reader by a tag
 * and flattens its result to a string, so that a parameterized test can compare messages exactly.
 * Further tests feed valid values in object and array form and compare whole records. The JSON
 * text itself has to be valid in each case, because it is parsed first; the errors are about shape
 * and type.
 */
#include "records/params.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parsed_value.hpp"

namespace velnora {
namespace {

// Which record reads the `params` value; the message it must give.
enum class Record { Download, Change, Delete };
struct ErrorCase {
  Record record;
  std::string params;
  std::string message;
};

// Gives "ok" on success, so an input that is accepted by mistake shows up as "ok" against the
// expected message.
std::string read_error(Record record, const json::Value& value) {
  switch (record) {
    case Record::Download: {
      auto r = DownloadParams::from_value(value);
      return r.ok() ? "ok" : r.message();
    }
    case Record::Change: {
      auto r = ChangeInstallParams::from_value(value);
      return r.ok() ? "ok" : r.message();
    }
    case Record::Delete: {
      auto r = DeleteParams::from_value(value);
      return r.ok() ? "ok" : r.message();
    }
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

// GoogleTest finds this overload through the argument's namespace and prints the JSON text as the
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.params; }

// The rows fix the order of the checks as well as the wording. An array is read by position:
// `[1,"i","k"]` fails on its first element before its surplus length counts, while `["d","i","k"]`
// gets as far as the length. A wrong type in an object is reported before a missing field: with
// `installPath` 2.5 and no `delete_files`, the message is about 2.5.
const ErrorCase kErrorCases[] = {
    {Record::Download, R"({"downloadId":"d"})", "missing field `installDir`"},
    {Record::Download, R"({})", "missing field `downloadId`"},
    {Record::Download, R"(["d"])",
     "invalid length 1, expected struct DownloadParams with 2 elements"},
    {Record::Download, R"([])", "invalid length 0, expected struct DownloadParams with 2 elements"},
    {Record::Download, R"(["d","i","k"])", "invalid length 3, expected fewer elements in array"},
    {Record::Download, R"([1,"i","k"])", "invalid type: integer `1`, expected a string"},
    {Record::Download, R"({"downloadId":"d","installDir":"i","productKey":7})",
     "invalid type: integer `7`, expected a string"},
    {Record::Download, R"({"downloadId":"d","installDir":"i","productKey":null})",
     "invalid type: unit value, expected a string"},
    {Record::Download, R"(null)", "invalid type: unit value, expected struct DownloadParams"},
    {Record::Download, R"({"DownloadId":"d","installDir":"i"})", "missing field `downloadId`"},
    {Record::Delete, R"({"product_key":"k","installPath":"p","delete_files":1})",
     "invalid type: integer `1`, expected a boolean"},
    // Of two wrong values, the one under the smaller key.
    {Record::Delete, R"({"product_key":1,"installPath":2,"delete_files":"x"})",
     "invalid type: string \"x\", expected a boolean"},
    {Record::Delete, R"({"product_key":1,"installPath":2.5})",
     "invalid type: floating point `2.5`, expected a string"},
    {Record::Delete, R"(["k","p"])",
     "invalid length 2, expected struct DeleteParams with 3 elements"},
    {Record::Delete, R"(["k","p","true"])", "invalid type: string \"true\", expected a boolean"},
    {Record::Delete, R"(true)", "invalid type: boolean `true`, expected struct DeleteParams"},
    {Record::Change, R"({"productKey":1,"newInstallPath":2})",
     "invalid type: integer `2`, expected a string"},
    {Record::Change, R"("x\"y")",
     "invalid type: string \"x\\\"y\", expected struct ChangeInstallParams"},
    {Record::Change, R"("a\u001b\u0085\t\u0000'é")",
     "invalid type: string \"a\\u{1b}\\u{85}\\t\\0'é\", expected struct ChangeInstallParams"},
    {Record::Change, R"(-5)", "invalid type: integer `-5`, expected struct ChangeInstallParams"},
    {Record::Change, R"({"productKey":[],"newInstallPath":{}})",
     "invalid type: map, expected a string"},
    {Record::Change, R"({"productKey":[]})", "invalid type: sequence, expected a string"},
};

class ParamsErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParamsErrors, GiveTheExactMessage) {
  EXPECT_EQ(read_error(GetParam().record, parsed_value(GetParam().params)), GetParam().message)
      << GetParam().params;
}

// One test is made for each row, so a new row in the table needs no further code.
INSTANTIATE_TEST_SUITE_P(Table, ParamsErrors, testing::ValuesIn(kErrorCases));

// The array form is positional, `downloadId` and then `installDir`, whatever the order of the
// object's members. Two elements are enough; the product key then stays unset.
TEST(DownloadParams, ObjectAndArrayFormsAgree) {
  auto from_object =
      DownloadParams::from_value(parsed_value(R"({"installDir":"C:\\P","downloadId":"7"})"));
  auto from_array = DownloadParams::from_value(parsed_value(R"(["7","C:\\P"])"));
  ASSERT_TRUE(from_object.ok()) << from_object.message();
  ASSERT_TRUE(from_array.ok()) << from_array.message();
  // `\\` is a JSON escape in the raw strings above and a C++ escape here, so both stand for the
  // single backslash in C:\P.
  EXPECT_EQ(*from_object, (DownloadParams{"7", "C:\\P", std::nullopt}));
  EXPECT_EQ(*from_array, *from_object);
}

// Empty strings satisfy the required fields. Unknown members are skipped whatever they hold,
// nested values included.
TEST(DownloadParams, TakesTheOptionalProductKeyAndIgnoresOtherMembers) {
  auto params = DownloadParams::from_value(parsed_value(
      R"({"downloadId":"","installDir":"","productKey":"kit-1","extra":[1,{"x":null}],"zz":1})"));
  ASSERT_TRUE(params.ok()) << params.message();
  EXPECT_EQ(*params, (DownloadParams{"", "", "kit-1"}));
}

TEST(DeleteParams, ReadsBothFormsAndTheLastOfARepeatedKey) {
  auto object = DeleteParams::from_value(parsed_value(
      R"({"product_key":"a","installPath":"/p","delete_files":false,"delete_files":true})"));
  ASSERT_TRUE(object.ok()) << object.message();
  EXPECT_EQ(*object, (DeleteParams{"a", "/p", true}));
  auto array = DeleteParams::from_value(parsed_value(R"(["a","/p",true])"));
  ASSERT_TRUE(array.ok()) << array.message();
  EXPECT_EQ(*array, *object);
}

TEST(ChangeInstallParams, ReadsTheObject) {
  // `PRODUCTKEY` differs in case and is therefore an unknown member: its 5 neither replaces "k"
  // nor raises the type error that a number under `productKey` would.
  auto params = ChangeInstallParams::from_value(
      parsed_value(R"({"newInstallPath":"/new","productKey":"k","PRODUCTKEY":5})"));
  ASSERT_TRUE(params.ok()) << params.message();
  EXPECT_EQ(*params, (ChangeInstallParams{"k", "/new"}));
}

}  // namespace
}  // namespace velnora
