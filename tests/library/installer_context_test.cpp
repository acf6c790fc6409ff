/*
 * Checks when the context's lock can still be taken and when it is broken for good. The tests
 * build a context over a fresh temporary folder, take its lock and then end the holding in
 * different ways. A failed change, an explicit stop or an exception passing through breaks the
 * lock; releasing it quietly does not.
 */
#include "installer_context/installer_context.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "library_fixture.hpp"

namespace velnora {
namespace {

using testing::product;
using testing::TempFolder;

std::unique_ptr<InstallerContext> make_context(const TempFolder& folder) {
  return std::make_unique<InstallerContext>(Settings::load_or_create(folder.location()).value(),
                                            folder.location());
}

// A lock that can't be taken comes back as the returned status. The lock is released on return, so
// the caller may lock again at once.
Status add_through(InstallerContext& context, const InstalledProduct& p) {
  auto lock = context.lock();
  if (!lock) return std::move(lock).error();
  return lock->add_product(p.product_key, p.product_name, p.install_path, p.image_path, p.tag,
                           p.size, p.specs, p.description, p.release_date);
}

TEST(InstallerContext, ChangesThroughTheLockUseTheContextsFolder) {
  TempFolder folder;
  auto context = make_context(folder);
  ASSERT_TRUE(add_through(*context, product("k")).ok());
  // The product must be both in config.json, read afresh here, and in the settings held in memory,
  // checked next.
  EXPECT_EQ(Settings::load(folder.location()).value().product_library.size(), 1u);
  EXPECT_EQ(context->lock()->settings().product_library.size(), 1u);
  EXPECT_EQ(context->location().executable_folder().value(), folder.path());
}

TEST(InstallerContext, AFailedChangeBreaksTheLockForGood) {
  TempFolder folder;
  auto context = make_context(folder);
  // Removed once the settings are loaded, so it is the change that fails, not the making of the
  // context.
  std::filesystem::remove(folder.config());
  Status failed = add_through(*context, product("k"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "Failed to open config file: No such file or directory (os error 2)");
  EXPECT_TRUE(context->broken());
  // Tried twice, as a refused attempt must not clear the broken state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lock = context->lock();
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.message(), "Failed to acquire lock!");
  }
}

TEST(InstallerContext, AnErrorReturnedWithoutAStopLeavesTheLockIntact) {
  TempFolder folder;
  auto context = make_context(folder);
  {
    auto lock = context->lock();
    ASSERT_TRUE(lock.ok());
    // e.g. measuring a folder failed: the holder returns an error and releases the lock.
  }
  EXPECT_FALSE(context->broken());
  {
    auto lock = context->lock();
    ASSERT_TRUE(lock.ok());
    // The stop hands back the error it was given, for the holder to return.
    Error reason = lock->stop(make_error("gave up"));
    EXPECT_EQ(reason.message, "gave up");
  }
  EXPECT_EQ(context->lock().message(), "Failed to acquire lock!");
}

TEST(InstallerContext, AnExceptionUnwindingThroughTheLockBreaksIt) {
  TempFolder folder;
  auto context = make_context(folder);
  try {
    auto lock = context->lock();
    // The lock is still held here, so it is destroyed while the exception unwinds.
    throw std::runtime_error("out of memory");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(context->broken());
}

}  // namespace
}  // namespace velnora
