/*
 * Checks how a body's bytes and an optional Content-Type become UTF-8 text, and how encoding
 * labels resolve. A table drives decode_body through the choice of encoding, byte-order marks,
 * damaged sequences and legacy encodings, while a separate test asks encoding_for_label directly.
 * Expected texts outside ASCII are spelled as UTF-8 bytes, so the encoding of the source plays no
 * part.
 */
#include "download/text_decoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velnora::text {
namespace {

// The view carries its length, so the zero bytes inside UTF-16 bodies are copied like the others.
std::vector<unsigned char> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Case {
  // Shown on failure, because the generated test names carry just an index.
  const char* what;
  // nullopt stands for a response without the header, which is a different case from a header
  // whose value is of no use.
  std::optional<std::string> content_type;
  // Bodies with zero bytes are built with an explicit length, since a string made from a bare
  // literal ends at the first zero. Some literals are split before a letter such as "b", which
  // would otherwise be read as another digit of the hex escape.
  std::string body;
  std::string expected;
};

class DecodeBody : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeBody, DecodesAsBrowsersDo) {
  const Case& c = GetParam();
  const auto body = bytes_of(c.body);
  std::optional<std::string_view> content_type;
  // The view points into the test parameter, which outlives the call.
  if (c.content_type) content_type = *c.content_type;
  EXPECT_EQ(decode_body(body, content_type), c.expected) << c.what;
}

// EF BF BD is U+FFFD, and the damaged cases fix how many of them appear. E2 82 is a valid start
// cut short, so it gives one and the "A" after it survives; C0 can start nothing, so C0 80 gives
// two; 90 is out of range after F4, so F4 90 80 80 gives four. The surrogate pair D83D DE00 is
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, or F0 9F 98 80.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeBody,
    ::testing::Values(
        Case{"no Content-Type means UTF-8", std::nullopt, "caf\xC3\xA9", "caf\xC3\xA9"},
        Case{"no charset means UTF-8", "application/json", "\xC3\xA9", "\xC3\xA9"},
        Case{"latin1 is windows-1252", "text/plain; charset=ISO-8859-1", "\xE9\x80",
             "\xC3\xA9\xE2\x82\xAC"},
        Case{"windows-1252 keeps the five holes as C1 controls", "text/plain;charset=cp1252",
             "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        Case{"us-ascii is windows-1252 too", "text/plain; charset=US-ASCII", "\x93x\x94",
             "\xE2\x80\x9Cx\xE2\x80\x9D"},
        Case{"quoted label with blanks is trimmed", "text/plain; charset=\" Latin1 \"", "\xFF",
             "\xC3\xBF"},
        Case{"charset is found among other parameters", "text/plain; format=flowed; CHARSET=l1",
             "\xE9", "\xC3\xA9"},
        Case{"unknown label means UTF-8", "text/plain; charset=klingon", "\xC3\xA9", "\xC3\xA9"},
        Case{"malformed media type means UTF-8", "charset=latin1", "\xC3\xA9", "\xC3\xA9"},
        Case{"missing subtype means UTF-8", "text; charset=latin1", "\xC3\xA9", "\xC3\xA9"},
        Case{"header that is not visible ASCII means UTF-8",
             "text/plain; charset=latin1; x=\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
        Case{"UTF-8 byte-order mark wins and goes", "text/plain; charset=latin1",
             "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
        Case{"UTF-16LE byte-order mark wins over utf-8", "application/json; charset=utf-8",
             std::string("\xFF\xFE{\0}\0", 6), "{}"},
        Case{"UTF-16BE byte-order mark", std::nullopt, std::string("\xFE\xFF\0h\0i", 6), "hi"},
        Case{"utf-16 label is little-endian", "text/plain; charset=utf-16",
             std::string("h\0i\0", 4), "hi"},
        Case{"UTF-16BE surrogate pair", "text/plain; charset=utf-16be",
             std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
        Case{"UTF-16LE lone lead surrogate before a letter", "text/plain; charset=utf-16le",
             std::string("a\0\x00\xD8"
                         "b\0",
                         6),
             "a\xEF\xBF\xBD"
             "b"},
        Case{"UTF-16LE lone trail surrogate", "text/plain; charset=utf-16le",
             std::string("\x00\xDC"
                         "b\0",
                         4),
             "\xEF\xBF\xBD"
             "b"},
        Case{"UTF-16LE odd last byte", "text/plain; charset=utf-16le", std::string("a\0b", 3),
             "a\xEF\xBF\xBD"},
        Case{"UTF-8 truncated sequence at the end is one U+FFFD", std::nullopt, "a\xF0\x9F\x98",
             "a\xEF\xBF\xBD"},
        Case{"UTF-8 overlong form is one U+FFFD a byte", std::nullopt, "\xC0\x80",
             "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"UTF-8 encoded surrogate is three U+FFFD", std::nullopt, "\xED\xA0\x80",
             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"UTF-8 broken sequence keeps the next letter", std::nullopt,
             "\xE2\x82"
             "A",
             "\xEF\xBF\xBD"
             "A"},
        Case{"UTF-8 above U+10FFFF", std::nullopt, "\xF4\x90\x80\x80",
             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        Case{"Shift_JIS", "text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"},
        Case{"KOI8-R", "text/plain; charset=koi8-r", "\xC1", "\xD0\xB0"},
        Case{"GBK", "text/plain; charset=gb2312", "\xC4\xE3", "\xE4\xBD\xA0"},
        Case{"EUC-KR", "text/plain; charset=euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},
        Case{"ISO-8859-2", "text/plain; charset=latin2", "\xA1", "\xC4\x84"},
        Case{"ISO-8859-16", "text/plain; charset=iso-8859-16", "\xA4\xFF", "\xE2\x82\xAC\xC3\xBF"},
        Case{"windows-1251", "text/plain; charset=cp1251", "\xC0", "\xD0\x90"},
        Case{"replacement encoding gives one U+FFFD", "text/plain; charset=iso-2022-kr", "abc",
             "\xEF\xBF\xBD"},
        Case{"x-user-defined", "text/plain; charset=x-user-defined", "a\x80", "a\xEF\x9E\x80"}));

// An unknown label gives nullopt here; falling back to UTF-8 shows up in decode_body, as the
// "klingon" row above expects.
TEST(EncodingLabels, ResolveCaseAndWhitespaceInsensitively) {
  EXPECT_EQ(encoding_for_label("\t UTF8 \n"), Encoding{"UTF-8"});
  EXPECT_EQ(encoding_for_label("Windows-31J"), Encoding{"Shift_JIS"});
  EXPECT_EQ(encoding_for_label("unicodefffe"), Encoding{"UTF-16BE"});
  EXPECT_EQ(encoding_for_label("utf-32"), std::nullopt);
  // Blanks are trimmed at the ends but not removed inside, so this is not taken for "utf8".
  EXPECT_EQ(encoding_for_label("utf 8"), std::nullopt);
}

}  // namespace
}  // namespace velnora::text
