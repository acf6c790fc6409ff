// The maker service program as the demo starts it: catalogue, download information,
// parts, latest version, the site pages and the page's cross-origin reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "download/http_client.hpp"
#include "test_folder.hpp"

// POSIX leaves this declaration to the program; posix_spawn below takes it so that the service
// runs in the test's own environment.
extern char** environ;

namespace velnora {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// The program, running until the test ends; its "key value" lines up to "ready".
class ServiceProcess {
 public:
  // Returns once the program has printed "ready" or closed its output, so tests need no waiting of
  // their own. The arguments come by value because argv points into these strings, which must stay
  // alive until posix_spawn returns.
  explicit ServiceProcess(std::vector<std::string> args) {
    args.insert(args.begin(), MAKER_SERVICE_PROGRAM);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // A failed spawn leaves pid_ unspecified, so it goes back to -1, the mark for no process to
    // signal or reap.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The test's own copy of the write end is closed next. While it stayed open the pipe would not
    // reach its end, and fgets below would block for good on a program that stopped without
    // "ready".
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Lines until "ready" or the end of the output (the program stopped).
    FILE* lines = ::fdopen(out[0], "r");
    char buffer[4096];
    while (lines && std::fgets(buffer, sizeof buffer, lines)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "ready") {
        ready_ = true;
        break;
      }
      // Split at the first space: "port 8443" is kept as "port" with "8443", and a path holding
      // spaces stays whole. A line without a space is dropped.
      const auto space = line.find(' ');
      if (space != std::string::npos) said_.emplace(line.substr(0, space), line.substr(space + 1));
    }
    if (lines) std::fclose(lines);
  }
  ~ServiceProcess() { stop(); }

  bool ready() const { return ready_; }
  std::string said(const std::string& key) const {
    auto found = said_.find(key);
    return found == said_.end() ? "" : found->second;
  }
  // Stops it with SIGTERM; its exit code.
  int stop() {
    // Without this guard, kill(-1, SIGTERM) would signal every process the user is allowed to
    // signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
  }
  // Blocks until the program exits. Gives -1 when there is no process, when waiting fails or when
  // a signal ended it. Once reaped, pid_ is cleared so that the destructor cannot signal a process
  // that has since been given the same number.
  int wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::multimap<std::string, std::string> said_;
};

// A file that cannot be opened reads as empty, so compare two results only after checking that one
// has content.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One program serves the whole suite, while each test gets a new fixture object and client. A test
// must therefore leave the shared program running and its files usable for the tests after it.
class ServiceProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TestFolder();
    service_ = new ServiceProcess({"--folder", folder_->path().string(), "--demo", "--site",
                                   MAKER_SITE_DIR, "--latest-version", "2.0.0"});
  }
  static void TearDownTestSuite() {
    // The program goes first: its destructor waits for the exit, so it no longer uses the folder
    // when that is deleted.
    delete service_;
    delete folder_;
  }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, which would otherwise build addresses
    // from a port the program never gave.
    ASSERT_TRUE(service_->ready());
    http::ClientOptions options;
    options.test_trust_anchors_file = service_->said("ca");
    auto made = http::Client::create(options);
    ASSERT_TRUE(made) << made.message();
    client_ = *made;
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + service_->said("port") + path;
  }
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
  // failed request the test goes on with a default response.
  http::Response get(const std::string& path) {
    auto answer = client_->get(url(path));
    EXPECT_TRUE(answer) << path << ": " << (answer ? "" : answer.message());
    return answer ? *answer : http::Response{};
  }

  static TestFolder* folder_;
  static ServiceProcess* service_;
  std::shared_ptr<http::Client> client_;
};
TestFolder* ServiceProgram::folder_ = nullptr;
ServiceProcess* ServiceProgram::service_ = nullptr;

TEST_F(ServiceProgram, EveryCatalogueProductHasDownloadInformationWithPartsOnTheService) {
  const http::Response catalogue = get("/products");
  ASSERT_EQ(catalogue.status, 200);
  const auto products = nlohmann::json::parse(catalogue.text());
  ASSERT_TRUE(products.is_array());
  std::map<std::string, int> per_tag;
  for (const auto& product : products) {
    SCOPED_TRACE(product.dump());
    ++per_tag[product.at("tag").get<std::string>()];
    // "12.50 MB" fits; "12.5 MB" and "12 MB" do not.
    EXPECT_THAT(product.at("size").get<std::string>(),
                ::testing::MatchesRegex("[0-9]+\\.[0-9][0-9] MB"));
    const std::string key = product.at("productKey");
    const http::Response answer = get("/info?productKey=" + key);
    ASSERT_EQ(answer.status, 200);
    const auto info = nlohmann::json::parse(answer.text());
    EXPECT_EQ(info.at("product_key"), key);
    EXPECT_EQ(info.at("product_name"), product.at("name"));
    EXPECT_EQ(info.at("tag"), product.at("tag"));
    EXPECT_EQ(info.at("file_name"), key + ".zip");
    ASSERT_FALSE(info.at("urls").empty());
    for (const auto& part_url : info.at("urls")) {
      const std::string address = part_url;
      // rfind limited to position 0 is a "starts with" check. It must hold before the next line
      // cuts off url(""), scheme, host and port, because get() puts them in front again.
      ASSERT_EQ(address.rfind(url("/parts/"), 0), 0u) << address;
      const http::Response part = get(address.substr(url("").size()));
      EXPECT_EQ(part.status, 200);
      // These four bytes open a ZIP file, and they are expected of every part, not just the first.
      EXPECT_EQ(std::string(part.body.begin(), part.body.begin() + 4), "PK\x03\x04");
    }
  }
  // Also fails on a fourth tag, since the matcher wants exactly these three keys.
  EXPECT_THAT(per_tag,
              ::testing::UnorderedElementsAre(::testing::Pair("sdk", ::testing::Ge(2)),
                                              ::testing::Pair("plugin", ::testing::Ge(2)),
                                              ::testing::Pair("booster", ::testing::Ge(2))));
  EXPECT_EQ(get("/info?productKey=no-such-product").status, 404);
  // The large product is made only when asked for.
  EXPECT_EQ(get("/info?productKey=orchestral-studio").status, 404);
}

TEST_F(ServiceProgram, AnswersTheLatestVersionItWasToldAndTheMakersPages) {
  const http::Response latest = get("/latest-version");
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(nlohmann::json::parse(latest.text()), (nlohmann::json{{"version", "2.0.0"}}));
  for (const char* page : {"/shop/", "/terms-conditions/", "/eula/", "/free-audio-bundles/"}) {
    const http::Response answer = get(page);
    EXPECT_EQ(answer.status, 200) << page;
    EXPECT_EQ(answer.content_type.value_or(""), "text/html; charset=utf-8") << page;
  }
  // The second site's pages are asked for without the final "/".
  EXPECT_EQ(get("/shop").status, 200);
  const std::string bundles = get("/free-audio-bundles/").text();
  EXPECT_THAT(bundles, ::testing::HasSubstr("target=\"_top\""));
  EXPECT_THAT(bundles, ::testing::HasSubstr("target=\"_blank\""));
}

TEST_F(ServiceProgram, LetsOnlyTheApplicationsPageReadItsAnswers) {
  httplib::SSLClient client("127.0.0.1", std::stoi(service_->said("port")));
  client.set_ca_cert_path(service_->said("ca").c_str());
  client.enable_server_certificate_verification(true);
  for (const char* path : {"/products", "/latest-version"}) {
    SCOPED_TRACE(path);
    auto own = client.Get(path, {{"Origin", "velnora://localhost"}});
    ASSERT_TRUE(own);
    EXPECT_EQ(own->get_header_value("Access-Control-Allow-Origin"), "velnora://localhost");
    // The foreign page still gets an answer; what matters is the missing header, without which a
    // browser keeps the answer from the page.
    auto other = client.Get(path, {{"Origin", "https://elsewhere.example"}});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin"));
  }
  // The question a browser asks by itself before some cross-origin requests; it is answered with
  // headers and no body, hence 204.
  auto preflight = client.Options(
      "/products", {{"Origin", "velnora://localhost"}, {"Access-Control-Request-Method", "GET"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "velnora://localhost");
}

TEST_F(ServiceProgram, KeepsItsAuthorityAcrossStartsAndSaysWhenItsPortIsTaken) {
  const std::string ca = read_file(service_->said("ca"));
  // Two unreadable files would both read as empty and compare equal below.
  ASSERT_FALSE(ca.empty());
  // A second start on the port in use fails plainly; the files stay as they were.
  ServiceProcess second({"--folder", folder_->path().string(), "--port", service_->said("port")});
  EXPECT_FALSE(second.ready());
  // wait(), not stop(): the program ends by itself, and a SIGTERM sent meanwhile could replace the
  // exit code being checked.
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(read_file(service_->said("ca")), ca);

  // The same folder without "--port" starts while the first program still holds its own port, and
  // must find the authority already there instead of making a new one.
  ServiceProcess third({"--folder", folder_->path().string()});
  ASSERT_TRUE(third.ready());
  EXPECT_EQ(read_file(third.said("ca")), ca);
  EXPECT_EQ(third.stop(), 0);
}

TEST_F(ServiceProgram, ItsAuthorityIsTrustedForTheLoopbackNamesOnly) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(service_->said("ca").c_str(), "r"),
                                                     &std::fclose);
  ASSERT_TRUE(file);
  std::unique_ptr<X509, decltype(&X509_free)> ca(
      PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(ca);
  int critical = 0;
  // X509_get_ext_d2i hands over a newly allocated structure, which the caller must free. It also
  // sets critical: 1 or 0 for an extension that is present, a negative number otherwise.
  std::unique_ptr<NAME_CONSTRAINTS, decltype(&NAME_CONSTRAINTS_free)> constraints(
      static_cast<NAME_CONSTRAINTS*>(
          X509_get_ext_d2i(ca.get(), NID_name_constraints, &critical, nullptr)),
      &NAME_CONSTRAINTS_free);
  ASSERT_TRUE(constraints) << "the authority names no constraints";
  // A client that does not know the constraint must refuse the authority rather than ignore it.
  EXPECT_EQ(critical, 1);
  EXPECT_EQ(constraints->excludedSubtrees, nullptr);
  std::vector<std::string> permitted;
  // Without a permitted list the count is -1, so the loop is skipped and the comparison at the end
  // fails on an empty list.
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
    if (name->type == GEN_DNS) {
      // The length is taken from the ASN.1 string instead of relying on a closing null byte.
      const ASN1_IA5STRING* dns = name->d.dNSName;
      permitted.push_back("DNS:" + std::string(reinterpret_cast<const char*>(dns->data),
                                               static_cast<std::size_t>(dns->length)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      std::string text = "IP:";
      for (int b = 0; b < ip->length; ++b)
        text += (b ? (b == 4 ? "/" : ".") : "") + std::to_string(ip->data[b]);
      permitted.push_back(text);
    } else {
      // Kept in the list so that a name of another kind fails the comparison instead of passing
      // unseen.
      permitted.push_back("other name of type " + std::to_string(name->type));
    }
  }
  EXPECT_THAT(permitted,
              ::testing::UnorderedElementsAre("IP:127.0.0.1/255.255.255.255", "DNS:localhost"));
}

}  // namespace
}  // namespace velnora
