#include "installer_context/library_text.hpp"

#include <algorithm>
#include <array>

#include "installer_context/record_fields.hpp"
#include "json/json.hpp"

namespace velnora {
namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// The bytes at `i` that start a UTF-8 sequence, as far as they are valid: `taken`
// of the `length` it needs (taken == length when the sequence is complete).
struct Utf8Prefix {
  std::size_t length = 1;
  std::size_t taken = 0;
};

Utf8Prefix utf8_prefix(std::string_view text, std::size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  Utf8Prefix prefix;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    prefix.length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    prefix.length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    prefix.length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return prefix;  // not a lead byte
  }
  prefix.taken = 1;
  while (prefix.taken < prefix.length && i + prefix.taken < text.size()) {
    unsigned char next = static_cast<unsigned char>(text[i + prefix.taken]);
    bool second = prefix.taken == 1;
    if (next < (second ? low : 0x80) || next > (second ? high : 0xBF)) break;
    ++prefix.taken;
  }
  return prefix;
}

void append_record_compact(std::string& out, const InstalledProduct& product) {
  auto fields = record_fields::of(product);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += record_fields::kNames[i];
    out += "\":";
    json::append_quoted(out, *fields[i]);
  }
  out += '}';
}

// A record as the value of a member at nesting level 2 of config.json.
void append_record_indented(std::string& out, const InstalledProduct& product) {
  auto fields = record_fields::of(product);
  out += '{';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += i ? ",\n      \"" : "\n      \"";
    out += record_fields::kNames[i];
    out += "\": ";
    json::append_quoted(out, *fields[i]);
  }
  out += "\n    }";
}

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    }
    Utf8Prefix prefix = utf8_prefix(bytes, i);
    if (prefix.taken == prefix.length) {
      out.append(bytes.data() + i, prefix.length);
    } else {
      out += "\xEF\xBF\xBD";  // one replacement for the longest invalid start
    }
    i += std::max<std::size_t>(prefix.taken, 1);
  }
  return out;
}

std::string library_compact(const ProductLibrary& library) {
  // One allocation of about the final size: growing a large text by doubling touches every
  // fresh page twice, which costs more than the writing on a big library.
  std::size_t estimate = 2;
  for (const auto& [key, product] : library) {
    estimate += key.size() + 128;
    for (const std::string* field : record_fields::of(product)) estimate += field->size();
  }
  std::string out;
  out.reserve(estimate + estimate / 16);
  out += '{';
  bool first = true;
  for (const auto& [key, product] : library) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, key);
    out += ':';
    append_record_compact(out, product);
  }
  out += '}';
  return out;
}

Status write_config_indented(const ProductLibrary& library,
                             const std::function<Status(std::string_view)>& sink) {
  if (library.empty()) return sink("{\n  \"product_library\": {}\n}");
  std::string piece = "{\n  \"product_library\": {";
  piece.reserve(kPieceSize + 4096);
  bool first = true;
  for (const auto& [key, product] : library) {
    piece += first ? "\n    " : ",\n    ";
    first = false;
    json::append_quoted(piece, key);
    piece += ": ";
    append_record_indented(piece, product);
    if (piece.size() >= kPieceSize) {
      if (Status status = sink(piece); !status) return status;
      piece.clear();
    }
  }
  piece += "\n  }\n}";
  return sink(piece);
}

}  // namespace velnora
