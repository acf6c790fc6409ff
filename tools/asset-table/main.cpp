// velnora-asset-table: turns the built page folder into a C++ source holding the embedded
// asset table (brotli-compressed files in a perfect-hash map, plus the page's script hash).
//   velnora-asset-table PAGE_DIR OUTPUT.cpp FUNCTION_NAME [HEADER]
// FUNCTION_NAME may be qualified when HEADER (included first) declares it.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app_context/perfect_hash.hpp"

namespace fs = std::filesystem;
using velnora::assets::build_perfect_hash;

namespace {

struct File {
  std::string key;
  std::string plain;
  std::string compressed;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& plain, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
}

// The local scripts the page loads: every <script ... src="..."> whose address has no scheme.
std::vector<std::string> page_script_keys(const std::string& html) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while ((at = html.find("<script", at)) != std::string::npos) {
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = html.substr(at, end - at);
    at = end;
    std::size_t src = tag.find(" src=");
    if (src == std::string::npos) continue;
    src += 5;
    if (src >= tag.size()) continue;
    const char quote = tag[src];
    std::string value;
    if (quote == '"' || quote == '\'') {
      const std::size_t close = tag.find(quote, src + 1);
      if (close == std::string::npos) continue;
      value = tag.substr(src + 1, close - src - 1);
    } else {
      value = tag.substr(src, tag.find_first_of(" \t\n", src) - src);
    }
    if (value.find("://") != std::string::npos || value.starts_with("//")) continue;
    if (value.starts_with("./")) value.erase(0, 1);
    if (!value.starts_with("/")) value.insert(0, "/");
    keys.push_back(value);
  }
  return keys;
}

std::string cxx_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: velnora-asset-table PAGE_DIR OUTPUT.cpp FUNCTION_NAME [HEADER]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function = argv[3];
  const std::string header = argc == 5 ? argv[4] : "";

  std::error_code ec;
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File file;
    file.key = "/" + it->path().lexically_relative(root).generic_string();
    if (!read_file(it->path(), file.plain) || !compress(file.plain, file.compressed)) {
      std::fprintf(stderr, "velnora-asset-table: cannot read or compress %s\n", it->path().c_str());
      return 1;
    }
    files.push_back(std::move(file));
  }
  if (ec) {
    std::fprintf(stderr, "velnora-asset-table: cannot list %s: %s\n", root.c_str(),
                 ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string_view> keys;
  for (const File& f : files) keys.push_back(f.key);
  const auto layout = build_perfect_hash(keys);

  std::vector<std::string> script_hashes;
  for (const File& f : files) {
    if (f.key != "/index.html") continue;
    for (const std::string& script : page_script_keys(f.plain)) {
      auto found =
          std::find_if(files.begin(), files.end(), [&](const File& g) { return g.key == script; });
      if (found != files.end())
        script_hashes.push_back("'sha256-" + sha256_base64(found->plain) + "'");
    }
  }

  std::ostringstream out;
  out << "// Generated by velnora-asset-table from the page folder; do not edit.\n"
         "#include \"app_context/asset_table.hpp\"\n";
  if (!header.empty()) out << "#include \"" << header << "\"\n";
  out << "\nnamespace {\n"
         "using namespace velnora::assets;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].plain.size() << " bytes plain\n";
    out << "alignas(16) const unsigned char asset_" << i << "[] = {\n";
    write_bytes(out, files[i].compressed);
    if (files[i].compressed.empty()) out << '0';
    out << "};\n";
  }
  out << "\nconstexpr Displacement displacements[] = {";
  for (const auto& d : layout.displacements) out << '{' << d.d1 << "u," << d.d2 << "u},";
  if (layout.displacements.empty()) out << "{0u,0u}";
  out << "};\n\nconst AssetEntry entries[] = {\n";
  for (std::size_t slot : layout.order)
    out << "    {" << cxx_string(files[slot].key) << ", {asset_" << slot << ", "
        << files[slot].compressed.size() << "}},\n";
  if (files.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconstexpr CspHash global_csp[] = {\n";
  for (const auto& hash : script_hashes)
    out << "    {CspKind::script, " << cxx_string(hash) << "},\n";
  if (script_hashes.empty()) out << "    {CspKind::script, \"\"},\n";
  out << "};\n\n}  // namespace\n\n"
         "const velnora::assets::AssetTable& "
      << function
      << "() {\n"
         "  static const velnora::assets::AssetTable table{\n"
         "      {"
      << layout.hash_key << "ull, std::span(displacements, " << layout.displacements.size()
      << "), std::span(entries, " << files.size() << ")},\n"
      << "      std::span(global_csp, " << script_hashes.size() << "),\n"
      << "      {}};\n"
         "  return table;\n"
         "}\n";

  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::fprintf(stderr, "velnora-asset-table: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
