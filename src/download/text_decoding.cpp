/*
 * Turns the bytes of an answer into UTF-8 text. decode_body reads the charset out of the
 * Content-Type, looks it up in kLabels and passes the resulting name to decode, which checks for a
 * byte-order mark before it trusts that name. The Unicode encodings and two single-byte ones are
 * decoded by hand, the others through ICU or, failing that, iconv. Bad input does not stop a
 * decoder: it puts a replacement character in the output and goes on. The functions share no
 * mutable state, only constant tables.
 */
#include "download/text_decoding.hpp"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "json/utf8.hpp"

namespace velnora::text {
namespace {

// Serves two tables. In kLabels it maps a label to a canonical name; in kIcuConverters `label` is
// that canonical name and `encoding` is the name ICU opens.
struct LabelEntry {
  std::string_view label;
  std::string_view encoding;
};

// The label table of the WHATWG Encoding Standard.
constexpr LabelEntry kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// ICU converters for the legacy encodings that are not decoded here by hand.
constexpr LabelEntry kIcuConverters[] = {
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macos-0_2-10.2"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "Big5-HKSCS"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
    {"EUC-KR", "windows-949"},
};

// index-windows-1252 for 0x80..0x9F; every other byte maps to itself.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

using json::append_utf8;

// Vertical tab is not in the set, unlike with isspace, and the locale plays no part.
bool is_ascii_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Bytes outside A to Z, including those above 0x7F, pass through unchanged, so the result does not
// depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The decoder of the standard: each maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8(std::span<const unsigned char> in) {
  std::string out;
  out.reserve(in.size());
  // `cp` gathers the bits of the character being read, `needed` is how many continuation bytes its
  // lead byte asked for, and `seen` is how many have come. `needed` at 0 means that the next byte
  // starts a character.
  char32_t cp = 0;
  int needed = 0, seen = 0;
  // The range allowed for the next continuation byte. Some lead bytes narrow it, and only for the
  // byte right after them.
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char b = in[i];
    if (needed == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        // 0xC0 and 0xC1 are left out of this range because they could only begin overlong forms of
        // ASCII.
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // After 0xE0 a byte below 0xA0 would be an overlong form of something under U+0800. After
        // 0xED a byte above 0x9F would give a surrogate, U+D800 to U+DFFF.
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // After 0xF0 a byte below 0x90 would encode something under U+10000, and after 0xF4 a byte
        // above 0x8F would pass U+10FFFF, the last code point.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        // A continuation byte with no lead, 0xC0, 0xC1, or 0xF5 and above: each is replaced on its
        // own.
        append_utf8(out, kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte starts over: it is not consumed here.
      cp = 0;
      // With `needed` back at 0 the next turn reads the same byte as a start, so the loop still
      // advances. E2 82 41 gives U+FFFD and then "A"; consuming the byte here would lose the "A".
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      append_utf8(out, kReplacement);
      continue;
    }
    ++i;
    // The narrowed range applied to the first continuation byte only; those after it may be
    // anything from 0x80 to 0xBF.
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits. For E2 82 AC, `cp` goes from 0x2 to 0x82 to 0x20AC,
    // the euro sign.
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      append_utf8(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a character gives one U+FFFD, however many of its bytes had arrived.
  if (needed != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_utf16(std::span<const unsigned char> in, bool big_endian) {
  std::string out;
  out.reserve(in.size());
  // A high surrogate waiting for its other half; nothing is written for it until the next unit
  // shows whether the pair is complete.
  std::optional<char16_t> lead_surrogate;
  std::size_t i = 0;
  // Stops before an odd last byte and leaves `i` on it, which the check after the loop relies on.
  for (; i + 1 < in.size(); i += 2) {
    const char16_t unit = big_endian ? static_cast<char16_t>((in[i] << 8) | in[i + 1])
                                     : static_cast<char16_t>(in[i] | (in[i + 1] << 8));
    if (lead_surrogate) {
      const char16_t lead = *lead_surrogate;
      lead_surrogate.reset();
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // and the unit is taken on its own below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate with no high one before it cannot stand for a character.
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lone trailing byte or lead surrogate at the end: one U+FFFD for both.
  if (i < in.size() || lead_surrogate) append_utf8(out, kReplacement);
  return out;
}

std::string decode_windows_1252(std::span<const unsigned char> in) {
  std::string out;
  out.reserve(in.size());
  // Only 0x80 to 0x9F go through the table: 0x80 is entry 0, U+20AC, while 0xE9 stays U+00E9.
  for (unsigned char b : in)
    append_utf8(out, (b >= 0x80 && b <= 0x9F) ? kWindows1252High[b - 0x80] : char32_t(b));
  return out;
}

std::string decode_x_user_defined(std::span<const unsigned char> in) {
  std::string out;
  // The upper half moves to the private use area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF, so
  // each original byte can be told from the text.
  for (unsigned char b : in) append_utf8(out, b < 0x80 ? char32_t(b) : 0xF780 + (b - 0x80));
  return out;
}

// Lets unique_ptr close the converter on every way out of decode_with_icu.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// For the one legacy encoding ICU's data lacks (ISO-8859-16): glibc's converter, with
// each byte it cannot take becoming U+FFFD.
std::string decode_with_iconv(std::span<const unsigned char> in, const char* name) {
  iconv_t converter = iconv_open("UTF-8", name);
  // When iconv does not know the name either, the bytes are read as UTF-8, so the caller gets text
  // and not an error.
  if (converter == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);
  std::string out;
  std::array<char, 4096> buffer{};
  char* source = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  std::size_t left = in.size();
  while (left > 0) {
    // The output buffer is used afresh on each turn, while iconv itself moves `source` and `left`
    // past the input it has converted.
    char* target = buffer.data();
    std::size_t room = buffer.size();
    const std::size_t converted = iconv(converter, &source, &left, &target, &room);
    // Done before the result is looked at, because iconv also leaves good output in the buffer
    // when it stops at an error.
    out.append(buffer.data(), target);
    if (converted != static_cast<std::size_t>(-1)) break;
    // Only the buffer was full: the input is fine, and the next turn goes on where this one
    // stopped.
    if (errno == E2BIG) continue;
    append_utf8(out, kReplacement);
    if (errno == EINVAL) break;  // an incomplete sequence at the end
    // Steps over the one byte iconv refused; without this the next call would stop at the same
    // place for ever.
    ++source;
    --left;
  }
  iconv_close(converter);
  return out;
}

std::string decode_with_icu(std::span<const unsigned char> in, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name, &status));
  // A converter that ICU cannot open is tried in iconv under the same name.
  if (U_FAILURE(status) || !converter) return decode_with_iconv(in, converter_name);
  // Makes ICU write a substitute for bytes it cannot map and carry on, so a bad byte does not end
  // the conversion.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                      &status);
  std::string out;
  out.reserve(in.size());
  std::array<UChar, 4096> buffer{};
  const char* source = reinterpret_cast<const char*>(in.data());
  const char* const source_end = source + in.size();
  // Kept outside the lambda because a surrogate pair can be split between two fillings of the
  // buffer: the high half ends one and the low half begins the next.
  std::optional<char16_t> pending_lead;
  // Joins ICU's UTF-16 units into code points before they are written, since encoding each half of
  // a pair by itself would not be valid UTF-8.
  auto flush_units = [&](const UChar* begin, const UChar* end) {
    for (const UChar* p = begin; p != end; ++p) {
      const char16_t unit = *p;
      if (pending_lead) {
        const char16_t lead = *pending_lead;
        pending_lead.reset();
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
          continue;
        }
        append_utf8(out, kReplacement);
      }
      if (unit >= 0xD800 && unit <= 0xDBFF)
        pending_lead = unit;
      else if (unit >= 0xDC00 && unit <= 0xDFFF)
        append_utf8(out, kReplacement);
      else
        append_utf8(out, unit);
    }
  };
  for (;;) {
    UChar* target = buffer.data();
    // ICU functions return at once when handed a failed status, so the overflow of the previous
    // turn must be cleared.
    status = U_ZERO_ERROR;
    // All the input is offered at once, so flush is true on each call, and ICU moves `source`
    // forward as it reads. Output that does not fit is kept in the converter for the next call.
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end,
                   nullptr, /*flush=*/true, &status);
    flush_units(buffer.data(), target);
    // 5000 ASCII bytes fill the 4096 units once and overflow, then the second turn yields the
    // other 904. Any other status ends the loop, with what was converted so far kept.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  // A high surrogate as the very last unit has no partner left to wait for.
  if (pending_lead) append_utf8(out, kReplacement);
  return out;
}

bool is_token_char(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The punctuation HTTP allows in a token. "/", ";", "=", the double quote and blanks are not in
  // it, which is what makes read_token stop at the separators.
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Past this check one index is valid for both strings.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_whitespace(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_whitespace(label.back())) label.remove_suffix(1);
  // An empty label, or one of whitespace alone, matches no entry. The name returned points into
  // the constant table, so it stays valid after `label` is gone.
  for (const LabelEntry& entry : kLabels)
    if (equals_ignoring_ascii_case(label, entry.label)) return Encoding{entry.encoding};
  return std::nullopt;
}

std::optional<std::string> charset_of_content_type(std::string_view value) {
  for (char c : value) {
    // char may be signed, and then bytes from 0x80 up would be negative; as unsigned they fail the
    // test below, as do control characters other than tab.
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  // The one read position, shared by both lambdas and the code below; each step leaves it on the
  // first character not yet used.
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  auto read_token = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < value.size() && is_token_char(value[i])) ++i;
    // An empty result means that no token starts here, which the callers take as a malformed
    // value.
    return value.substr(start, i - start);
  };

  skip_blanks();
  // The type and subtype must both be present with a bare "/" between them: "text/html" passes,
  // "text" and "text/ html" do not.
  if (read_token().empty()) return std::nullopt;
  if (i >= value.size() || value[i] != '/') return std::nullopt;
  ++i;
  if (read_token().empty()) return std::nullopt;

  std::optional<std::string> charset;
  // One parameter each turn. Whatever is malformed drops the whole value, even when a charset has
  // been read already.
  for (;;) {
    skip_blanks();
    if (i >= value.size()) break;
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_blanks();
    // A semicolon with nothing after it is accepted, as in "text/html; charset=utf-8;".
    if (i >= value.size()) break;
    const std::string_view name = read_token();
    // No blank may stand on either side of "=": "charset =utf-8" is refused here, and "charset=
    // utf-8" by the empty token below.
    if (name.empty() || i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    std::string parameter;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash takes the next character as it is, so \" puts a quote in the value and
          // does not end it. One at the very end has nothing to escape.
          if (i >= value.size()) return std::nullopt;
          c = value[i++];
        }
        parameter.push_back(c);
      }
      // The value ran out before the closing quote.
      if (!closed) return std::nullopt;
    } else {
      const std::string_view token = read_token();
      // An unquoted value must not be empty, though a quoted one may be: charset="" gives an empty
      // string, which later matches no label.
      if (token.empty()) return std::nullopt;
      parameter.assign(token);
    }
    // The first charset counts and later ones are ignored, but they are still parsed and so must
    // be well formed.
    if (!charset && equals_ignoring_ascii_case(name, "charset")) charset = std::move(parameter);
  }
  return charset;
}

std::string decode(std::span<const unsigned char> bytes, Encoding encoding) {
  // The mark is checked before the name, so a body starting with EF BB BF is read as UTF-8 even if
  // the header said Shift_JIS. subspan drops the mark from the text.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return decode_utf8(bytes.subspan(3));
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
    return decode_utf16(bytes.subspan(2), true);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    return decode_utf16(bytes.subspan(2), false);

  // Compared exactly, case included, so the name must be spelled as in the second column of
  // kLabels.
  const std::string_view name = encoding.name;
  if (name == "UTF-8") return decode_utf8(bytes);
  if (name == "UTF-16LE") return decode_utf16(bytes, false);
  if (name == "UTF-16BE") return decode_utf16(bytes, true);
  if (name == "windows-1252") return decode_windows_1252(bytes);
  if (name == "x-user-defined") return decode_x_user_defined(bytes);
  // The body is not decoded at all: whatever its length it becomes a single U+FFFD, and an empty
  // one stays empty.
  if (name == "replacement") {
    std::string out;
    if (!bytes.empty()) append_utf8(out, kReplacement);
    return out;
  }
  for (const LabelEntry& entry : kIcuConverters)
    if (entry.label == name) return decode_with_icu(bytes, std::string(entry.encoding).c_str());
  // Of the names in kLabels only ISO-8859-16 gets this far. The copy is there for its terminating
  // zero, which a string_view does not promise.
  return decode_with_iconv(bytes, std::string(name).c_str());
}

std::string decode_body(std::span<const unsigned char> bytes,
                        std::optional<std::string_view> content_type) {
  std::optional<Encoding> encoding;
  if (content_type) {
    // `charset` ends with this block, but the encoding found refers to the table and not to it, so
    // it can be used below.
    if (auto charset = charset_of_content_type(*content_type))
      encoding = encoding_for_label(*charset);
  }
  // A missing header, a malformed one, one without a charset and an unknown label all end up here
  // as UTF-8.
  return decode(bytes, encoding.value_or(Encoding{"UTF-8"}));
}

}  // namespace velnora::text
