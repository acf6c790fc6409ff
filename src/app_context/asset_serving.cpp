/*
 * Finds the embedded asset for a request path and picks its content type. serve_asset trims and
 * decodes the path, builds candidate keys with key_of and takes the first one the table yields.
 * The type comes from the key's .html ending, else from the first bytes of the body, else from the
 * extension. The functions keep no state between calls.
 */
#include "app_context/asset_serving.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace velnora::assets {
namespace {

bool starts_with_bytes(std::span<const unsigned char> bytes, std::string_view signature) {
  // The cast matters where char is signed: '\x89' is negative there and would not equal the byte
  // 0x89.
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin(),
                    [](char s, unsigned char b) { return static_cast<unsigned char>(s) == b; });
}

// word must be in lower case, as only the bytes are lowered, and at must not exceed bytes.size(),
// or the subtraction wraps around.
bool iequals_prefix(std::span<const unsigned char> bytes, std::size_t at, std::string_view word) {
  if (bytes.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(bytes[at + i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

// An HTML document opens with one of these tags; the tag must end in a blank or ">".
bool looks_like_html(std::span<const unsigned char> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' ||
                               bytes[at] == '\r' || bytes[at] == '\f'))
    ++at;
  static constexpr std::array<std::string_view, 17> tags = {"<!doctype html",
                                                            "<html",
                                                            "<head",
                                                            "<script",
                                                            "<iframe",
                                                            "<h1",
                                                            "<div",
                                                            "<font",
                                                            "<table",
                                                            "<a",
                                                            "<style",
                                                            "<title",
                                                            "<b",
                                                            "<body",
                                                            "<br",
                                                            "<p",
                                                            "<!--"};
  // A prefix without a proper end is no match, so the order of the tags does not matter: "<body>"
  // first meets "<b", fails on the "o" and goes on to "<body".
  for (std::string_view tag : tags) {
    if (!iequals_prefix(bytes, at, tag)) continue;
    const std::size_t end = at + tag.size();
    if (tag == "<!--") return true;
    if (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '>')) return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there form none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds for the second byte, narrowed for some leads: 0xe0 and 0xf0 would otherwise admit
  // overlong forms, and 0xf4 values above U+10FFFF.
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of the text counts as invalid.
  if (at + length > s.size()) return 0;
  if (b(at + 1) < low || b(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (b(at + i) < 0x80 || b(at + i) > 0xbf) return 0;
  return length;
}

// "/a\b//c" -> "/a/b/c": both separators split, empty parts vanish, "." and ".." stay.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Escapes become bytes first and UTF-8 is checked afterwards, since one character may span several
// escapes, as in "%C3%A9". Malformed escapes such as "%zz" or a final "%4" stay as written.
// Decoding happens once: "%2541" gives "%41".
std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      // U+FFFD stands in for one byte at a time, so a cut-off 0xe2 0x82 becomes two of them.
      out += "\xef\xbf\xbd";
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

std::string_view sniff_content_type(std::span<const unsigned char> bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "wOFF") || starts_with_bytes(bytes, "wOF2"))
    return "application/font-woff";
  // The length is explicit because the plain literal would end at its leading NUL, and an empty
  // signature matches any body.
  if (starts_with_bytes(bytes, std::string_view("\0asm", 4))) return "application/wasm";
  if (looks_like_html(bytes)) return "text/html";
  return {};
}

std::string_view content_type_of_extension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // Keeps dots in folder names out: "v1.2/page" has no extension and gives text/html.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  return "text/html";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  // Query and fragment go before decoding, so an escaped "%3F" stays part of the path.
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) {
    path = "index.html";
  } else {
    // Expects the request path to start with a slash: the first character is dropped unseen.
    path.erase(0, 1);
  }

  // "/about" tries "/about", "/about.html", "/about/index.html" and at last "/index.html". An
  // unknown path thus gets the index page, and the error below is reached only when that fails
  // too.
  const std::string candidates[] = {key_of(path), key_of(path + ".html"),
                                    key_of(path + "/index.html"), "/index.html"};
  for (const std::string& key : candidates) {
    auto bytes = get_asset(table, key);
    if (!bytes) continue;
    ServedAsset served{key, {}, std::move(*bytes)};
    std::string_view type;
    // An SVG may open with a comment, which the sniffer would take for HTML, so it goes by its
    // extension. Other files are sniffed first, because the extension table does not know PNG,
    // fonts or WebAssembly and would answer text/html.
    if (ends_with(key, ".html")) {
      type = "text/html";
    } else if (!ends_with(path, ".svg")) {
      type = sniff_content_type(served.body);
    }
    if (type.empty()) type = content_type_of_extension(path);
    served.content_type = type;
    return served;
  }
  return make_error("Asset `" + std::string(request_path) + "` not found");
}

}  // namespace velnora::assets
