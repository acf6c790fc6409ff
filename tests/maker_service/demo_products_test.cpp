// The demo's products as the installer receives them: every part unpacks with the
// installer's own extractor into a product folder whose size is the catalogue's size.
#include "demo_products.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "test_folder.hpp"
#include "zip/archive_source.hpp"
#include "zip/extract.hpp"
#include "zip/zip_directory.hpp"

namespace velnora::maker {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Gives an empty string, not an error, for a file that cannot be opened, so callers must check the
// size or content.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Adds up regular files at any depth; folders themselves count nothing. A missing folder throws.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// Each product goes from prepare_product through reading, checking and extracting its parts to a
// comparison with its stated size. `methods`, `per_tag` and `prepared` gather across all products
// for the checks after the loop.
TEST(DemoProducts, EveryPartUnpacksIntoAProductFolderWithItsCoverAndCatalogueSize) {
  TestFolder cache;
  TestFolder installs;
  std::set<std::uint16_t> methods;
  std::map<std::string, int> per_tag;
  std::vector<PreparedProduct> prepared;
  for (const DemoProduct& product : demo_products()) {
    SCOPED_TRACE(product.name);
    auto made = prepare_product(product, cache.path());
    ASSERT_TRUE(made) << made.message();
    ASSERT_EQ(made->part_files.size(), product.parts.size());
    ++per_tag[product.tag];
    // Shared by all parts of the product, so the size below is that of the parts unpacked
    // together.
    const fs::path folder = installs / product.name;
    for (const fs::path& part : made->part_files) {
      // Must outlive `archive`, which only points into these bytes.
      const std::string bytes = read_file(part);
      std::span<const unsigned char> archive(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size());
      zip::ArchiveSource source(archive);
      auto directory = zip::DirectoryReader::open(source);
      ASSERT_TRUE(directory) << part << ": " << directory.message();
      Status checked = directory->check([&](const zip::DirectoryEntry& entry) {
        // An empty entry has no data to decompress, so it would not show that its method works.
        if (entry.uncompressed_size > 0) methods.insert(entry.method);
        return Status();
      });
      ASSERT_TRUE(checked) << part << ": " << checked.message();
      Status unpacked = extract_archive(archive, folder);
      ASSERT_TRUE(unpacked) << part << ": " << unpacked.message();
    }
    // The cover lies at the top of the product folder and is a JPEG.
    const std::string cover = read_file(folder / "CoverImage.jpg");
    // Stops here if the cover is missing or tiny; below two bytes, the size() - 2 further down
    // would wrap around.
    ASSERT_GT(cover.size(), 1000u);
    EXPECT_EQ(cover.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(cover.substr(cover.size() - 2), "\xFF\xD9");
    EXPECT_EQ(folder_bytes(folder), made->installed_bytes);
    EXPECT_TRUE(fs::is_directory(folder / "Documentation"));
    prepared.push_back(std::move(*made));
  }
  // ZIP method numbers: stored, Deflate, Deflate64, bzip2, Zstandard and XZ. Further methods are
  // allowed.
  EXPECT_THAT(methods, ::testing::IsSupersetOf(std::vector<std::uint16_t>{0, 8, 9, 12, 93, 95}));
  // operator[] gives 0 for a tag no product has, which fails the check.
  for (const char* tag : {"sdk", "plugin", "booster"}) EXPECT_GE(per_tag[tag], 2) << tag;

  // The catalogue lists each product with exactly the record the page reads.
  const auto catalogue = nlohmann::json::parse(catalogue_json(prepared));
  ASSERT_EQ(catalogue.size(), prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    // Compares whole objects, so an extra member fails as well as a missing one.
    EXPECT_EQ(catalogue[i], (nlohmann::json{{"productKey", prepared[i].product.key},
                                            {"name", prepared[i].product.name},
                                            {"tag", prepared[i].product.tag},
                                            {"size", size_text(prepared[i].installed_bytes)}}));
  }
}

// Tells a file left alone from one replaced by a new file with equal bytes, which a comparison of
// contents cannot.
ino_t inode_of(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

TEST(DemoProducts, PartsAreMadeOnceAndALeftOverPartialIsNeverTakenForAPart) {
  TestFolder cache;
  const DemoProduct& product = demo_products().front();
  // One part is deleted and another must stay untouched.
  ASSERT_GE(product.parts.size(), 2u);
  // What an interrupted earlier start left behind.
  auto first = prepare_product(product, cache.path());
  ASSERT_TRUE(first) << first.message();
  const fs::path part1 = first->part_files[0];
  const fs::path part2 = first->part_files[1];
  const std::string made_bytes = read_file(part1);
  fs::remove(part1);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call.
  std::ofstream(part1.string() + ".partial") << "half an archive";

  const ino_t kept = inode_of(part2);
  auto again = prepare_product(product, cache.path());
  ASSERT_TRUE(again) << again.message();
  EXPECT_EQ(again->part_files, first->part_files);
  EXPECT_EQ(inode_of(part2), kept) << "an existing part was made again";
  EXPECT_EQ(read_file(part1), made_bytes) << "the same product must get the same bytes";
  EXPECT_FALSE(fs::exists(part1.string() + ".partial"));
  // The size must not depend on which parts were made in this call.
  EXPECT_EQ(again->installed_bytes, first->installed_bytes);
}

// Units are powers of 1024 with two decimals: 1,500,000 / 1,048,576 is 1.4305, so "1.43 MB". The
// unit is chosen before rounding, which is why one byte under 2^30 reads "1024.00 MB".
TEST(DemoProducts, SizeTextFollowsTheLibrarysForm) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 MB"},
      {std::uint64_t{1} << 20, "1.00 MB"},
      {1'500'000, "1.43 MB"},
      {(std::uint64_t{1} << 30) - 1, "1024.00 MB"},
      {std::uint64_t{1} << 30, "1.00 GB"},
      {(std::uint64_t{5} << 30) / 2, "2.50 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace velnora::maker
