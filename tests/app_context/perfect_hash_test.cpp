/*
 * Checks the perfect hash builder and its lookup as a pair. build() places items in the order the
 * layout asks for, and each item's value keeps its key's index in the input, so a lookup that
 * lands on the wrong item is noticed.
 */
#include "app_context/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velnora::assets;

namespace {

struct Item {
  std::string key;
  int value;
};

// Lays the keys out with the builder and reads them back through the lookup.
struct BuiltMap {
  std::vector<Item> items;
  PerfectHashLayout layout;
  PerfectHashMap<Item> map() const { return {layout.hash_key, layout.displacements, items}; }
};

BuiltMap build(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  BuiltMap built;
  built.layout = build_perfect_hash(views);
  // order names, for each table position, the key that belongs there: {2, 0, 1} would put keys[2]
  // first. The lookup relies on this placement.
  for (std::size_t slot : built.layout.order)
    built.items.push_back({keys[slot], static_cast<int>(slot)});
  return built;
}

}  // namespace

TEST(PerfectHash, EveryKeyFindsItself) {
  for (std::size_t n : {1u, 2u, 7u, 36u, 500u}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/assets/file-" + std::to_string(i) + ".js");
    const BuiltMap built = build(keys);
    const auto map = built.map();
    for (std::size_t i = 0; i < n; ++i) {
      const Item* found = map.find(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(found->value, static_cast<int>(i));
    }
  }
}

TEST(PerfectHash, KeyLandingOnAnotherEntryAnswersNothing) {
  const std::vector<std::string> keys = {"/index.html", "/assets/index.js", "/assets/index.css",
                                         "/logo.png"};
  const BuiltMap built = build(keys);
  const auto map = built.map();
  // Every slot holds an entry, so any absent key lands on one whose key differs.
  for (std::string absent : {"/Index.html", "/index.htm", "/index.html/", "", "/missing.js"}) {
    EXPECT_EQ(map.find(absent), nullptr) << absent;
  }
}

TEST(PerfectHash, EmptyMapAnswersNothing) {
  const PerfectHashMap<Item> empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  // Without keys there are no displacements to index, so the lookup above has to answer before it
  // uses them.
  EXPECT_TRUE(build_perfect_hash({}).displacements.empty());
}

// Equal keys must give an equal hash key and order; a seed that varied between builds would fail
// here.
TEST(PerfectHash, LayoutIsReproducible) {
  const std::vector<std::string> keys = {"/a", "/b", "/c", "/d", "/e", "/f"};
  const BuiltMap one = build(keys);
  const BuiltMap two = build(keys);
  EXPECT_EQ(one.layout.hash_key, two.layout.hash_key);
  EXPECT_EQ(one.layout.order, two.layout.order);
}
