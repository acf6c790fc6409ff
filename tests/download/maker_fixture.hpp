#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "maker_service.hpp"
#include "test_folder.hpp"

namespace velnora::testing {

// A test with the maker service running on loopback, trusted through a test
// authority made for it.
class WithMakerService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto authority = maker::TestAuthority::create(folder_ / "ca");
    ASSERT_TRUE(authority) << authority.message();
    authority_ = *authority;
    auto service = maker::MakerService::start(authority_);
    ASSERT_TRUE(service) << service.message();
    service_ = std::move(*service);
  }

  TestFolder folder_;
  maker::TestAuthority authority_;
  std::unique_ptr<maker::MakerService> service_;
};

}  // namespace velnora::testing
