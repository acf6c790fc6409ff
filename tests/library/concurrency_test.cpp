/*
 * Seeds a temporary library with 100 entries, then lets spawned tasks and page commands change it
 * together through one shared caller state. Futures and a task set gather the outcomes, and both
 * are drained before anything is checked. The result is then read back from disk and compared
 * entry by entry, and last with the library held in memory.
 */
#include <gtest/gtest.h>

#include "handler_fixture.hpp"

namespace velnora {
namespace {

using json::Value;
using testing::Caller;
using testing::product;
using testing::TempFolder;

// 200 changes at once from many tasks: half add products through the lock (as
// installations do), a quarter re-point and a quarter delete through the page's
// commands, with reads in between. Changes are serialised, so none is lost.
TEST(LibraryConcurrency, TwoHundredConcurrentChangesKeepEveryEntry) {
  TempFolder folder;
  Caller caller(folder);
  {
    // Held only for this block: the tasks below take the same lock, so it has to be released
    // before they are waited on.
    auto lock = caller.state->lock();
    for (int i = 0; i < 100; ++i) {
      InstalledProduct p = product("old-" + std::to_string(i));
      ASSERT_TRUE(lock->add_product(p.product_key, p.product_name, p.install_path, p.image_path,
                                    p.tag, p.size, p.specs, p.description, p.release_date)
                      .ok());
    }
  }

  TaskSet<Status> adds;
  std::vector<std::future<testing::Answer>> calls;
  for (int i = 0; i < 100; ++i) {
    adds.add(caller.runtime.spawn([&caller, i]() -> Status {
      auto lock = caller.state->lock();
      if (!lock) return std::move(lock).error();
      InstalledProduct p = product("new-" + std::to_string(i), "Neu ü " + std::to_string(i));
      return lock->add_product(p.product_key, p.product_name, p.install_path, p.image_path, p.tag,
                               p.size, p.specs, p.description, p.release_date);
    }));
    if (i % 2 == 0) {
      calls.push_back(caller.start(
          "change_install_path",
          Value{{"params",
                 {{"productKey", "old-" + std::to_string(i)}, {"newInstallPath", "/moved"}}}}));
    } else {
      // Parameters go by position here, by name in the command above; the final false is
      // delete_files.
      calls.push_back(
          caller.start("delete_installation",
                       Value{{"params", Value::array({"old-" + std::to_string(i), "", false})}}));
    }
    if (i % 10 == 0) calls.push_back(caller.start("get_library", Value::object()));
  }
  // The outer result tells whether the task itself completed, the inner Status whether its add
  // succeeded.
  while (auto outcome = adds.join_next()) {
    ASSERT_TRUE(outcome->ok());
    EXPECT_TRUE((*outcome)->ok()) << (*outcome)->message();
  }
  for (auto& call : calls) {
    // A bounded wait, since get() alone would block without limit on a call that never answers.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto answer = call.get();
    EXPECT_TRUE(answer.resolved) << answer.error;
  }

  auto loaded = Settings::load(folder.location());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const auto& library = loaded->product_library;
  // 100 old entries plus 100 new ones, less the 50 odd-numbered old ones deleted.
  EXPECT_EQ(library.size(), 150u);
  for (int i = 0; i < 100; ++i) {
    std::string old_key = "old-" + std::to_string(i);
    if (i % 2 == 0) {
      ASSERT_TRUE(library.contains(old_key)) << old_key;
      EXPECT_EQ(library.at(old_key).install_path, "/moved");
    } else {
      EXPECT_FALSE(library.contains(old_key)) << old_key;
    }
    EXPECT_EQ(library.at("new-" + std::to_string(i)),
              product("new-" + std::to_string(i), "Neu ü " + std::to_string(i)));
  }
  EXPECT_EQ(caller.state->lock()->settings().product_library, library);
}

}  // namespace
}  // namespace velnora
