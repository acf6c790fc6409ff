/*
 * Checks where a body's bytes are kept, in memory counted against a shared MemoryBudget or in a
 * file, and that they come back unchanged either way. The tests call begin with an announced size
 * or nullopt, then write, then finish, which yields the ArchiveBytes; a negative file() means the
 * bytes are in memory. The budget is declared before the bodies and archives that draw on it, so
 * it outlives them.
 */
#include "download/part_body.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_folder.hpp"

namespace velnora {
namespace {

// Borrows the string's bytes without copying, so the span must not outlive the string; a temporary
// lasts until the end of the write call it is passed to.
std::span<const unsigned char> view(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::string text_of(const ArchiveBytes& archive) {
  if (archive.file() < 0) {
    auto bytes = archive.bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  std::string text(archive.size(), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t read =
        ::pread(archive.file(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    // An error or an early end returns a text that cannot match the expected one, so the
    // comparison fails and shows how far the reading got.
    if (read <= 0) return "unreadable after " + std::to_string(done) + " bytes";
    done += static_cast<std::size_t>(read);
  }
  return text;
}

std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(PartBody, HoldsBodiesInMemoryWithinTheBudgetAndGivesItBackWhenDone) {
  testing::TestFolder folder;
  MemoryBudget budget(100'000);
  PartBody body(folder.path(), 1 << 20, budget);
  body.begin(std::nullopt);
  const std::string a(30'000, 'a'), b(30'000, 'b');
  ASSERT_TRUE(body.write(view(a)));
  ASSERT_TRUE(body.write(view(b)));
  EXPECT_GE(budget.in_use(), 60'000u);
  EXPECT_LE(budget.in_use(), budget.limit());

  Result<ArchiveBytes> archive = body.finish();
  ASSERT_TRUE(archive) << archive.message();
  EXPECT_LT(archive->file(), 0);
  EXPECT_EQ(text_of(*archive), a + b);
  EXPECT_GE(budget.in_use(), 60'000u);  // the bytes are still held...
  *archive = ArchiveBytes();
  EXPECT_EQ(budget.in_use(), 0u);  // ...until the body is done with
}

TEST(PartBody, ABodyThatWouldPassTheBudgetGoesToAFileHeldBytesFirst) {
  testing::TestFolder folder;
  MemoryBudget budget(100'000);
  // Another part already holds most of the budget.
  PartBody other(folder.path(), 1 << 20, budget);
  other.begin(70'000);
  ASSERT_TRUE(other.write(view(std::string(70'000, 'o'))));
  // Taken from the budget instead of assumed to be 70,000, so the check below holds whatever was
  // charged for the other body.
  const std::size_t others = budget.in_use();

  PartBody body(folder.path(), 1 << 20, budget);
  body.begin(std::nullopt);
  const std::string first(20'000, '1'), second(20'000, '2'), third(5, '3');
  // Counted in bytes alone, 70,000 + 20,000 = 90,000 stays within 100,000; the next write would
  // make it 110,000.
  ASSERT_TRUE(body.write(view(first)));
  ASSERT_TRUE(body.write(view(second)));  // 40,000 held would pass the budget
  ASSERT_TRUE(body.write(view(third)));
  EXPECT_EQ(budget.in_use(), others);  // the spilled body holds nothing of it

  Result<ArchiveBytes> archive = body.finish();
  ASSERT_TRUE(archive) << archive.message();
  EXPECT_GE(archive->file(), 0);
  EXPECT_EQ(text_of(*archive), first + second + third);
  EXPECT_EQ(files_in(folder.path()), 0u);  // the file has no name
}

TEST(PartBody, AnAnnouncedSizeBeyondTheBudgetOrThePartLimitGoesStraightToAFile) {
  testing::TestFolder folder;
  struct Case {
    std::size_t budget;
    std::size_t part_limit;
    std::size_t announced;
    bool in_file;
  };
  // The second case passes the budget by one byte under a roomy part limit, the third passes the
  // part limit by one byte under a roomy budget, so each limit is tested by itself.
  const Case cases[] = {
      {100'000, 1 << 20, 50'000, false},
      {100'000, 1 << 20, 100'001, true},
      {1 << 20, 10'000, 10'001, true},
  };
  for (const Case& c : cases) {
    MemoryBudget budget(c.budget);
    PartBody body(folder.path(), c.part_limit, budget);
    body.begin(c.announced);
    const std::string data(c.announced, 'x');
    ASSERT_TRUE(body.write(view(data)));
    Result<ArchiveBytes> archive = body.finish();
    ASSERT_TRUE(archive) << archive.message();
    EXPECT_EQ(archive->file() >= 0, c.in_file) << c.announced;
    EXPECT_EQ(archive->size(), c.announced);
    EXPECT_EQ(text_of(*archive), data);
    // The archive is still alive here, so a body in memory is still charged, and for exactly its
    // announced size.
    EXPECT_EQ(budget.in_use(), c.in_file ? 0u : archive->size());
  }
}

}  // namespace
}  // namespace velnora
