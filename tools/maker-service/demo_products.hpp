#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "maker_service.hpp"

namespace velnora::maker {

// How one part archive of a demo product is compressed. Deflate64 parts are made by the
// 7-Zip command (7zz), the others by ZipWriter.
enum class PartKind { stored, deflate, deflate64, bzip2, xz, zstd };

// A product of the demo catalogue.
struct DemoProduct {
  std::string key;
  std::string name;
  std::string tag;  // "sdk", "plugin" or "booster"
  std::string specs;
  std::string description;
  std::string release_date;
  std::vector<PartKind> parts;
  // Bytes of the product's sound files; the product's other files are small beside them.
  std::uint64_t sound_bytes = 0;
  // Sound files of each kind of a sound design kit (so a kit of many parts has one each).
  int sounds_per_kind = 4;
  // When larger than the cover, the cover file is padded to this size after its image.
  std::uint64_t cover_bytes = 0;
};

// The demo catalogue: a few products of each tag, small enough to be made at the first start
// in seconds, together using every compression method the installer reads.
const std::vector<DemoProduct>& demo_products();
// The product for performance runs: 4 parts of about 100 MB each. Made only when asked for.
DemoProduct large_demo_product();
// A product whose second part the service answers with 404 (see offer_demo), for runs that
// show a failed installation.
DemoProduct missing_part_demo_product();

// Products for the window's memory benchmark only, never in the normal demo catalogue:
// 100 parts of about 20 MB each, and one whose cover file is 60 MiB.
DemoProduct many_parts_demo_product();
DemoProduct large_cover_demo_product();
// Download information no real maker sends, for the same benchmark: a 1 MiB tag over 300
// part addresses that answer 404, and two million empty part addresses. Its addresses
// name `service`.
std::vector<ProductInfo> hostile_bench_products(const MakerService& service);

// Download information for closing the window during an installation: 4,096 small parts,
// each answered on a connection of its own (so TLS sessions are being set up all along),
// the first of which sends a few bytes and then nothing until the service stops, so the
// installation never ends by itself. Offered on `service` at once, outside the catalogue.
void offer_unending_product(MakerService& service);

// A product whose part archives exist on disk.
struct PreparedProduct {
  DemoProduct product;
  std::vector<std::filesystem::path> part_files;
  std::uint64_t installed_bytes = 0;  // what the installed product folder holds
};

// Makes the product's part archives in `cache` (a folder of its own per product), or reuses
// the ones an earlier start made. Each archive is written under a temporary name and renamed
// into place, so an interrupted start never leaves a half-made part behind.
Result<PreparedProduct> prepare_product(const DemoProduct& product,
                                        const std::filesystem::path& cache);

// A product no real maker sends, for the window's memory benchmark: eight parts of one silent
// sound file each, whose Zstandard frame declares a 128 MiB window. Made in `cache` as
// prepare_product makes parts.
Result<PreparedProduct> prepare_wide_window_product(const std::filesystem::path& cache);

// Products no real maker sends, for the same benchmark, whose XZ entries fill large dictionaries:
// "deep-hall", four parts of one 72 MiB sound file each, declaring 64 MiB (as xz -9 does), and
// "cathedral", one part of a 264 MiB sound file declaring 256 MiB (as 7-Zip's -mx9 does). The
// files are packed with a small dictionary, which the larger one declared decodes; a decoder still
// fills the one declared as the data goes. Made in `cache` as prepare_product makes parts.
Result<std::vector<PreparedProduct>> prepare_large_dictionary_products(
    const std::filesystem::path& cache);

// A size the way the library shows it: two decimals, a blank and "MB" or "GB".
std::string size_text(std::uint64_t bytes);

// The catalogue answer: a JSON list of {productKey, name, tag, size}.
std::string catalogue_json(const std::vector<PreparedProduct>& products);

// Offers every product's download information and parts on `service`, and the catalogue
// of them all at "/products". The second part of the missing-part product answers 404.
// `unmade` download information is offered as it is and listed in the catalogue too.
void offer_demo(MakerService& service, const std::vector<PreparedProduct>& products,
                const std::vector<ProductInfo>& unmade = {});

}  // namespace velnora::maker
