/*
 * Checks that Result carries either a value or an error text, and that a default Status means
 * success.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velnora {
namespace {

TEST(Result, CarriesValueOrError) {
  Result<std::string> good = std::string("x");
  Result<std::string> bad = make_error("went wrong");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "went wrong");
}

TEST(Result, MovesOutOnlyOnceOwnedValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  // A unique_ptr cannot be copied, so this compiles only because value() on an rvalue lets the
  // pointer be moved out.
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Status, DefaultIsSuccess) {
  Status s;
  EXPECT_TRUE(s.ok());
  Status f = make_error("no");
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.message(), "no");
}

}  // namespace
}  // namespace velnora
