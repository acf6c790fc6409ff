/*
 * Checks that contain and contain_logged let no exception out and answer false instead, with
 * contain passing its reporter a text chosen by what was thrown.
 */
#include "common/contain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velnora {
namespace {

TEST(Contain, WhatIsThrownBecomesItsDescription) {
  struct Case {
    std::function<void()> fn;
    std::string description;
  };
  // Running out of memory and values that are not exceptions get fixed texts; the system_error
  // carries the C library's wording for its code.
  const Case cases[] = {
      {[] { throw std::runtime_error("disk gone"); }, "disk gone"},
      {[] { throw std::bad_alloc(); }, "out of memory"},
      {[] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       "Resource temporarily unavailable"},
      {[] { throw 42; }, "unknown failure"},
  };
  for (const Case& c : cases) {
    // This start value shows up in the comparison if the reporter is never called.
    std::string reported = "<none>";
    EXPECT_FALSE(contain(c.fn, [&](std::string why) { reported = std::move(why); }));
    EXPECT_EQ(reported, c.description);
  }
}

// The report itself may fail (no memory for an answer's text): that is kept in as well.
TEST(Contain, AFailingReportIsKeptInToo) {
  EXPECT_FALSE(contain([] { throw std::runtime_error("first"); },
                       [](const std::string&) { throw std::bad_alloc(); }));
  EXPECT_FALSE(contain_logged("a test step", [] { throw std::logic_error("second"); }));
}

}  // namespace
}  // namespace velnora
