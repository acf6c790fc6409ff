#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace velnora {
namespace {

TEST(Platform, ExecutablePathIsThisTestBinary) {
  auto path = platform::executable_path();
  ASSERT_TRUE(path.ok()) << path.message();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "runtime_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(Platform, OpenUrlRefusesOtherSchemes) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "", "https", "ftp://x"}) {
    Status status = platform::open_url(url);
    EXPECT_FALSE(status.ok()) << url;
  }
}

}  // namespace
}  // namespace velnora
