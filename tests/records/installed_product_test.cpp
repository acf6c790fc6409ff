/*
 * Checks that InstalledProduct survives the way to JSON and back: its nine texts are written in
 * one fixed order, compact or indented, and read from an object or from an array. One sample
 * record and its compact text serve as the expected result in both directions. A table of unfit
 * values then goes through a parameterised test for the messages. Reading starts from an already
 * parsed value, so these messages carry no line or column.
 */
#include "records/installed_product.hpp"

#include <gtest/gtest.h>

#include <string>

#include "parsed_value.hpp"

namespace velnora {
namespace {

// The specs hold a quotation mark, a backslash and a line feed, the characters that writing must
// escape.
const InstalledProduct kProduct{"/opt/Kit", "Kit \xc3\xa9", "kit-1", "/x/tmp/Kit.jpg", "SDK",
                                "1.50 GB",  "a\"b\\c\n",    "Drums", "2024-01-02"};

// The é stands here as itself and in kProduct as the bytes C3 A9; the two agree only while this
// source is saved as UTF-8.
constexpr char kCompact[] =
    R"({"install_path":"/opt/Kit","product_name":"Kit é","product_key":"kit-1",)"
    R"("image_path":"/x/tmp/Kit.jpg","tag":"SDK","size":"1.50 GB","specs":"a\"b\\c\n",)"
    R"("description":"Drums","release_date":"2024-01-02"})";

// The é comes out unescaped in both forms, and the indented form ends without a line feed.
TEST(InstalledProduct, WritesBothFormsInTheFixedMemberOrder) {
  EXPECT_EQ(json::write_compact(kProduct.to_json()), kCompact);
  EXPECT_EQ(json::write_pretty(kProduct.to_json()),
            "{\n"
            "  \"install_path\": \"/opt/Kit\",\n"
            "  \"product_name\": \"Kit \xc3\xa9\",\n"
            "  \"product_key\": \"kit-1\",\n"
            "  \"image_path\": \"/x/tmp/Kit.jpg\",\n"
            "  \"tag\": \"SDK\",\n"
            "  \"size\": \"1.50 GB\",\n"
            "  \"specs\": \"a\\\"b\\\\c\\n\",\n"
            "  \"description\": \"Drums\",\n"
            "  \"release_date\": \"2024-01-02\"\n"
            "}");
}

TEST(InstalledProduct, ReadsWhatItWroteAndDropsOtherMembers) {
  json::Value value = parsed_value(kCompact);
  // Differs from install_path only in case, so it must count as another member and not replace the
  // path.
  value["Install_Path"] = "other";
  value["extra"] = json::Value::array({1, nullptr});
  auto product = InstalledProduct::from_value(value);
  ASSERT_TRUE(product.ok()) << product.message();
  EXPECT_EQ(*product, kProduct);
  // Writing again gives the first text, which shows that the added members were not kept.
  EXPECT_EQ(json::write_compact(product->to_json()), kCompact);
}

TEST(InstalledProduct, ReadsTheArrayOfNineTexts) {
  auto product = InstalledProduct::from_value(parsed_value(
      R"(["/opt/Kit","Kit é","kit-1","/x/tmp/Kit.jpg","SDK","1.50 GB","a\"b\\c\n","Drums","2024-01-02"])"));
  ASSERT_TRUE(product.ok()) << product.message();
  EXPECT_EQ(*product, kProduct);
}

// An empty text is a value and not a missing field, so it is accepted and still written out.
TEST(InstalledProduct, EmptyTextsReadAndAllNineAreWritten) {
  auto product = InstalledProduct::from_value(parsed_value(R"(["","","","","","","","",""])"));
  ASSERT_TRUE(product.ok()) << product.message();
  EXPECT_EQ(json::write_compact(product->to_json()),
            R"({"install_path":"","product_name":"","product_key":"","image_path":"","tag":"",)"
            R"("size":"","specs":"","description":"","release_date":""})");
}

struct ErrorCase {
  std::string value;
  std::string message;
};

// Must stay in the namespace of ErrorCase, where GoogleTest looks for it.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.value; }

// A null is called "unit value" here. With both `install_path` and `tag` absent, the first in
// field order is named. Too few and too many array elements have different messages: 8 asks for
// the struct's 9, while 10 asks for fewer.
const ErrorCase kErrorCases[] = {
    {R"({"install_path":"","product_name":"","product_key":"","image_path":null,"tag":"",)"
     R"("size":"","specs":"","description":"","release_date":""})",
     "invalid type: unit value, expected a string"},
    {R"({"install_path":"","product_name":"","product_key":"","image_path":"","tag":"",)"
     R"("size":12,"specs":"","description":"","release_date":""})",
     "invalid type: integer `12`, expected a string"},
    {R"({"install_path":"","product_name":"","product_key":"","image_path":"","tag":"",)"
     R"("size":"","specs":"","description":""})",
     "missing field `release_date`"},
    {R"({"product_name":"","product_key":"","image_path":"",)"
     R"("size":"","specs":"","description":"","release_date":""})",
     "missing field `install_path`"},
    {R"({"INSTALL_PATH":"","product_name":"","product_key":"","image_path":"","tag":"",)"
     R"("size":"","specs":"","description":"","release_date":""})",
     "missing field `install_path`"},
    {R"(["","","","","","","",""])",
     "invalid length 8, expected struct InstalledProduct with 9 elements"},
    {R"(["","","","","","","","","",""])", "invalid length 10, expected fewer elements in array"},
    {R"(["","","","",false,"","","",""])", "invalid type: boolean `false`, expected a string"},
    {R"("x")", "invalid type: string \"x\", expected struct InstalledProduct"},
    {R"(null)", "invalid type: unit value, expected struct InstalledProduct"},
};

class InstalledProductErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(InstalledProductErrors, GiveTheReadersMessage) {
  // The table's texts must be well-formed JSON, since they are parsed before the reader under test
  // sees them.
  auto product = InstalledProduct::from_value(parsed_value(GetParam().value));
  ASSERT_FALSE(product.ok()) << GetParam().value;
  EXPECT_EQ(product.message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, InstalledProductErrors, testing::ValuesIn(kErrorCases));

}  // namespace
}  // namespace velnora
