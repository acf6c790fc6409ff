// The service's site folder: what lies in it is served, nothing outside it ever is.
#include "site_folder.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "maker_service.hpp"
#include "test_folder.hpp"

namespace velnora::maker {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Builds a new tree for each test: "site", which is served, beside "outside", which holds the file
// that must not get out.
class SiteFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site() / "sub");
    fs::create_directories(folder / "outside");
    write(site() / "index.html", "root page");
    write(site() / "page.txt", "inside");
    write(site() / "sub" / "index.html", "sub page");
    write(folder / "outside" / "secret.txt", "SECRET");
    // A relative link target counts from the link's own folder, so this one leads from site/ to
    // outside/secret.txt. The last link stays inside the site and is refused all the same.
    fs::create_symlink("../outside/secret.txt", site() / "link-out");
    fs::create_symlink("../outside", site() / "folder-link");
    fs::create_symlink("page.txt", site() / "link-in");
  }
  fs::path site() const { return folder / "site"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // test reads it.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  TestFolder folder;
};

TEST_F(SiteFolder, ServesItsFilesAndRefusesEveryWayOut) {
  struct Case {
    std::string path;
    int status;  // 0: not served
    std::string body_or_location;
  };
  // Joining a folder with an absolute path through fs::path's "/" drops the folder, so such a
  // request could name this file directly.
  const std::string outside_absolute = (folder / "outside" / "secret.txt").string();
  // Repeated slashes count as one, but "." and ".." are refused even where they would stay inside.
  // The null-byte case passes its length, 9 + 1 + 5 = 15, because a plain literal would end at
  // "/page.txt", which is served.
  const Case cases[] = {
      {"/page.txt", 200, "inside"},
      {"/", 200, "root page"},
      {"/sub/", 200, "sub page"},
      {"//sub//index.html", 200, "sub page"},
      {"/sub", 301, "/sub/"},
      {"/missing.txt", 0, ""},
      {"page.txt", 0, ""},
      {"/../outside/secret.txt", 0, ""},
      {"/sub/../page.txt", 0, ""},
      {"/./page.txt", 0, ""},
      {"/sub/..", 0, ""},
      {"/sub\\..\\page.txt", 0, ""},
      {std::string("/page.txt\0.html", 15), 0, ""},
      {outside_absolute, 0, ""},
      {"/link-out", 0, ""},
      {"/folder-link/secret.txt", 0, ""},
      {"/link-in", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<Answer> answer = serve_site_file(site(), c.path);
    if (c.status == 0) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    // A redirect is judged by its target alone; the final "/" lets relative links in the page
    // resolve below the folder.
    if (c.status == 301)
      EXPECT_EQ(answer->location, c.body_or_location);
    else
      EXPECT_EQ(*answer->body, c.body_or_location);
  }
}

TEST(SiteContentType, ByExtension) {
  EXPECT_EQ(site_content_type("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(site_content_type("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(site_content_type("cover.jpg"), "image/jpeg");
  EXPECT_EQ(site_content_type("blob"), "application/octet-stream");
}

// Over the wire the path arrives percent-encoded or unnormalised; the folder must hold all
// the same. Sent with a client that passes the path on exactly as written.
TEST_F(SiteFolder, EncodedWaysOutAreRefusedOverHttps) {
  auto authority = TestAuthority::create(folder / "ca");
  ASSERT_TRUE(authority) << authority.message();
  auto service = MakerService::start(*authority);
  ASSERT_TRUE(service) << service.message();
  // The handler keeps its own copy of the path.
  const fs::path root = site();
  (*service)->set_fallback([root](const std::string& path) { return serve_site_file(root, path); });

  httplib::SSLClient client("127.0.0.1", (*service)->port());
  client.set_ca_cert_path(authority->ca_file.c_str());
  client.enable_server_certificate_verification(true);
  // Shows first that the folder is being served; otherwise the 404s below would prove nothing.
  auto inside = client.Get("/page.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->status, 200);
  EXPECT_EQ(inside->body, "inside");
  EXPECT_EQ(inside->get_header_value("Content-Type"), "text/plain; charset=utf-8");

  // %2e is ".", %2F is "/" and %5C is "\", so the third path decodes to "/../outside/secret.txt".
  for (const char* path :
       {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/%2E%2E%2Foutside%2Fsecret.txt",
        "/sub/%2e%2e/%2e%2e/outside/secret.txt", "/..%5Coutside%5Csecret.txt", "/link-out",
        "/folder-link/secret.txt"}) {
    SCOPED_TRACE(path);
    auto answer = client.Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(answer->body.find("SECRET"), std::string::npos);
  }
}

}  // namespace
}  // namespace velnora::maker
