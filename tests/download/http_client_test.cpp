/*
 * Exercises the download client against a local service that gives prepared answers, and checks
 * the helpers that clean up addresses, recognise the https scheme and name status codes. Most
 * tests register an answer under a path, build a client that accepts the service's certificate
 * authority, and then fetch either with the blocking get or through start, whose callback hands
 * over the outcome. The answer must be registered before the request goes out. The exit test works
 * differently: it runs in a child process with namespaces of its own and judges the child by the
 * text it hands back.
 */
#include "download/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "../common/as_nobody.hpp"
#include "../common/private_mounts.hpp"
#include "common/file_descriptor.hpp"
#include "maker_fixture.hpp"
#include "test_folder.hpp"

namespace velnora::http {
namespace {

using maker::Answer;
using maker::MakerService;

class HttpClientTest : public testing::WithMakerService {
 protected:
  // Whatever options a test passes, the trust file is overwritten with the fixture's authority, so
  // a test about distrust has to create its client directly.
  std::shared_ptr<Client> client(ClientOptions options = {}) {
    options.test_trust_anchors_file = authority_.ca_file.string();
    auto made = Client::create(options);
    EXPECT_TRUE(made) << made.message();
    return *made;
  }

  // Turns the callback-driven start into a blocking call. A test that wants to look at the
  // received bytes passes its own body and keeps a pointer to it; otherwise a fresh one is made
  // for each call.
  TransferOutcome transfer(Client& client, const std::string& url, bool only_success_body,
                           std::shared_ptr<MemoryBody> body = std::make_shared<MemoryBody>()) {
    // The callback refers to this local promise, so the function may not return before the outcome
    // is delivered; waiting on the future ensures that.
    std::promise<TransferOutcome> done;
    auto future = done.get_future();
    client.start(url, body, only_success_body,
                 [&done](TransferOutcome outcome) { done.set_value(std::move(outcome)); });
    return future.get();
  }
};

TEST_F(HttpClientTest, ReadsStatusContentTypeAndWholeBody) {
  // The byte E9 is é in latin1. The body must come out of text() as UTF-8, where the same letter
  // is the two bytes C3 A9, so the charset in the content type has to be honoured.
  service_->put("/hello", Answer::text(203, "h\xE9llo", "text/plain; charset=latin1"));
  auto response = client()->get(service_->url("/hello"));
  ASSERT_TRUE(response) << response.message();
  EXPECT_EQ(response->status, 203);
  EXPECT_EQ(response->content_type, "text/plain; charset=latin1");
  EXPECT_EQ(response->text(), "h\xC3\xA9llo");
}

TEST_F(HttpClientTest, ReadsTheBodyOfAFailedStatusWhenAskedForIt) {
  service_->put("/refused", Answer::text(401, "no", "text/plain"));
  // A 401 is still a response, not an error: get succeeds and carries both the status and the
  // body.
  auto response = client()->get(service_->url("/refused"));
  ASSERT_TRUE(response) << response.message();
  EXPECT_EQ(response->status, 401);
  EXPECT_EQ(response->text(), "no");
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  service_->put("/target", Answer::text(200, "arrived", "text/plain"));
  // Builds one chain in which hop i leads to hop i+1 and hop 11 leads to the target. Entering at
  // hop 2 passes hops 2 to 11, which is ten redirects; entering at hop 1 adds the eleventh. Odd
  // hops answer 302 and even ones 301, so both codes are followed.
  for (int i = 1; i <= 11; ++i) {
    const std::string next = i == 11 ? "/target" : "/hop/" + std::to_string(i + 1);
    service_->put("/hop/" + std::to_string(i), Answer::redirect(i % 2 ? 302 : 301, next));
  }
  auto shared = client();
  auto ten = shared->get(service_->url("/hop/2"));
  ASSERT_TRUE(ten) << ten.message();
  EXPECT_EQ(ten->text(), "arrived");

  auto eleven = shared->get(service_->url("/hop/1"));
  ASSERT_FALSE(eleven);
  EXPECT_NE(eleven.message().find("redirect"), std::string::npos) << eleven.message();
}

TEST_F(HttpClientTest, RefusesAServerItDoesNotTrust) {
  service_->put("/hello", Answer::text(200, "hi", "text/plain"));
  // Default options leave out the fixture's authority, so the service's certificate cannot be
  // verified.
  auto untrusting = Client::create({});
  ASSERT_TRUE(untrusting);
  auto response = (*untrusting)->get(service_->url("/hello"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.message().find(service_->url("/hello")), std::string::npos);
  // The path does have an answer, so zero hits shows that the connection was given up before the
  // request reached the service.
  EXPECT_EQ(service_->hits("/hello"), 0u);
}

TEST_F(HttpClientTest, DoesNotReadTheBodyOfAFailedStatusWhenOnlySuccessIsWanted) {
  service_->put("/missing", Answer::text(404, std::string(1 << 20, 'x'), "text/plain"));
  auto body = std::make_shared<MemoryBody>();
  TransferOutcome outcome = transfer(*client(), service_->url("/missing"), true, body);
  EXPECT_EQ(outcome.status, 404);
  // The error is dereferenced only when the expectation fails, which is exactly when it holds a
  // value.
  EXPECT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(body->bytes().empty());
}

TEST_F(HttpClientTest, RunsManyTransfersAtOnce) {
  auto shared = client();
  constexpr int kCount = 12;
  std::vector<std::shared_ptr<MemoryBody>> bodies;
  std::vector<std::future<TransferOutcome>> ends;
  // Sized in full before the first start, because callbacks index into this vector while the loop
  // is still running; growing it then would move promises under them.
  std::vector<std::promise<TransferOutcome>> promises(kCount);
  for (int i = 0; i < kCount; ++i) {
    const std::string path = "/part/" + std::to_string(i);
    // Each answer differs in length, from 300000 to 300011 bytes, so a body delivered to the wrong
    // transfer shows up in the size check.
    service_->put(path, Answer::bytes(std::string(300'000 + i, static_cast<char>('a' + i))));
    bodies.push_back(std::make_shared<MemoryBody>());
    ends.push_back(promises[i].get_future());
    shared->start(
        service_->url(path), bodies.back(), true,
        [&promises, i](TransferOutcome outcome) { promises[i].set_value(std::move(outcome)); });
  }
  shared.reset();  // the transfers keep the client alive
  for (int i = 0; i < kCount; ++i) {
    TransferOutcome outcome = ends[i].get();
    EXPECT_EQ(outcome.status, 200);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(bodies[i]->bytes().size(), 300'000u + i);
  }
}

TEST_F(HttpClientTest, FailsATransferThatStallsWithTheClientsText) {
  Answer stalled = Answer::bytes(std::string(100'000, 'z'));
  stalled.stall_after = 1000;
  service_->put("/stalled", stalled);
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  // Taken before the client is even created, so the measured time includes connecting. That can
  // only lengthen it, which keeps the lower bound valid.
  const auto started = std::chrono::steady_clock::now();
  TransferOutcome outcome = transfer(*client(options), service_->url("/stalled"), true);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->find("nothing received for 1 second"), std::string::npos)
      << *outcome.error;
  // The first bytes arrive at once, so the silence starts then. While idle the watch
  // looks about once a second, which bounds how late it may fail.
  EXPECT_GE(elapsed, options.stall_timeout);
  // With a stall time of one second, the failure must come after at least one second and before
  // three.
  EXPECT_LT(elapsed, options.stall_timeout + std::chrono::seconds(2));
}

TEST_F(HttpClientTest, ASlowTrickleIsNotSilence) {
  // Under one byte a second, but never silent for as long as the stall time.
  Answer trickle = Answer::bytes("abcde");
  // Five bytes at 1.2 second intervals take longer in total than the 3 second stall time, while
  // each gap stays below it. A limit on the whole transfer, or one not restarted by every byte,
  // would fail here.
  trickle.trickle_every = std::chrono::milliseconds(1200);
  service_->put("/trickle", trickle);
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(3);
  auto body = std::make_shared<MemoryBody>();
  TransferOutcome outcome = transfer(*client(options), service_->url("/trickle"), true, body);
  EXPECT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(std::string(body->bytes().begin(), body->bytes().end()), "abcde");
}

TEST_F(HttpClientTest, RequestsAnAddressWithASpaceAsABrowserWould) {
  service_->put("/parts/kit/Drum Kit.zip", Answer::text(200, "drums", "text/plain"));
  auto response = client()->get(service_->url("/parts/kit/Drum Kit.zip"));
  ASSERT_TRUE(response) << response.message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->text(), "drums");
}

TEST_F(HttpClientTest, RefusesABodyLongerThanAskedForEvenOneThatNeverEnds) {
  service_->put("/long", Answer::text(200, std::string(70'000, 'x'), "text/plain"));
  Answer endless = Answer::text(200, std::string(8192, ' '), "application/json");
  endless.endless = true;
  service_->put("/endless", endless);
  auto shared = client();
  for (const char* path : {"/long", "/endless"}) {
    // The limit is 65536 bytes and the long body has 70000. The endless one can be refused only
    // while it is still arriving, since waiting for its end would hang the test.
    auto response = shared->get(service_->url(path), 64 * 1024);
    ASSERT_FALSE(response) << path;
    EXPECT_NE(response.message().find("too large: it is longer than 65536 bytes"),
              std::string::npos)
        << response.message();
  }
  // A body exactly as long as the limit is accepted; only a longer one is refused.
  auto fits = shared->get(service_->url("/long"), 70'000);
  ASSERT_TRUE(fits) << fits.message();
  EXPECT_EQ(fits->body.size(), 70'000u);
}

TEST_F(HttpClientTest, FailsAConnectionThatNeverOpens) {
  ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(300);
  const std::string silent = "https://127.0.0.1:" + std::to_string(service_->silent_port()) + "/";
  auto response = client(options)->get(silent);
  ASSERT_FALSE(response);
  // Leaving off the first letter matches the word with either a capital or a small t.
  EXPECT_NE(response.message().find("imeout"), std::string::npos) << response.message();
}

// Enters a mount and a network namespace of the child's own, with its loopback up, so that
// what it mounts and listens on is seen nowhere else.
bool enter_private_mounts_and_network() {
  if (!testing::enter_private_mounts() || ::unshare(CLONE_NEWNET) != 0) return false;
  const FileDescriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq loopback{};
  std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that setting them again adds IFF_UP and keeps the others.
  if (::ioctl(probe.get(), SIOCGIFFLAGS, &loopback) != 0) return false;
  loopback.ifr_flags |= IFF_UP;
  return ::ioctl(probe.get(), SIOCSIFFLAGS, &loopback) == 0;
}

// A process leaving while a transfer's name lookup goes unanswered ends at once with status 0:
// neither while the lookup runs nor once the connection time-out has given up on it does
// anything wait for the resolver (which would take a minute here). The child's name server takes
// queries and never answers; an exit that waits is ended by SIGALRM (status 14).
TEST(HttpClientExit, DoesNotWaitForANameLookupThatNeverAnswers) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds connect_timeout;
    milliseconds after_first_query;  // how long the child goes on before it exits
  };
  const Case cases[] = {
      {"leaving while the lookup runs", milliseconds(30'000), milliseconds(0)},
      {"leaving once the connection time-out gave up on the lookup", milliseconds(200),
       milliseconds(1'000)},
  };
  // Marks answers that mean the machine does not permit the set-up. They skip the test, while any
  // other text fails it.
  const std::string kRefused = "<refused: ";
  const testing::TestFolder folder;
  const auto resolver_settings = folder / "resolv.conf";
  // Two attempts of 30 seconds each make the resolver's minute, far beyond the 5 second alarm, so
  // an exit that waits for it cannot pass unnoticed.
  std::ofstream(resolver_settings) << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
  for (const Case& c : cases) {
    const std::string answer =
        testing::in_child(enter_private_mounts_and_network, [&]() -> std::string {
          const FileDescriptor server(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
          sockaddr_in address{};
          address.sin_family = AF_INET;
          address.sin_port = htons(53);
          address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
              0)
            return "<cannot listen for queries: " + std::string(std::strerror(errno)) + ">";
          // The bind mount covers the system's resolver settings only inside the child's mount
          // namespace. It must be in place before the transfer starts its lookup.
          if (::mount(resolver_settings.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
              0)
            return kRefused + "a resolv.conf of its own: " + std::strerror(errno) + ">";
          // The lookup must be the transfer's own, never a proxy's.
          ::setenv("no_proxy", "*", 1);
          ::setenv("NO_PROXY", "*", 1);
          ClientOptions options;
          options.connect_timeout = c.connect_timeout;
          auto client = Client::create(options);
          if (!client) return "<" + client.message() + ">";
          (*client)->start("https://parts.unanswered.test/1.zip", std::make_shared<MemoryBody>(),
                           true, [](TransferOutcome) {});
          // Waits for the first query, so that the exit is known to fall after the lookup began.
          // The query is left unread and unanswered.
          pollfd query{server.get(), POLLIN, 0};
          if (::poll(&query, 1, 10'000) != 1) return "<no query reached the name server>";
          // In the second case the child goes on for 1000 ms against a connection time-out of 200
          // ms, so the client has given up by the time it exits.
          std::this_thread::sleep_for(c.after_first_query);
          // Leaves as the application does, through the exit handlers; no text is written.
          ::alarm(5);
          // Unlike a return, exit does not destroy the locals, so the client and its transfer are
          // still there when the exit handlers run.
          std::exit(0);
        });
    if (answer == testing::kChildCouldNotEnter)
      GTEST_SKIP() << "this machine refuses private mount and network namespaces (unshare -m -n "
                      "needs root)";
    if (answer.starts_with(kRefused)) GTEST_SKIP() << "this machine refuses " << answer;
    EXPECT_EQ(answer, "") << c.what;
  }
}

TEST(BrowserUrl, EncodesWhatMayNotStandInEachSectionAndKeepsWhatIsEncoded) {
  struct Case {
    const char* given;
    const char* sent;
  };
  // The rules differ by section: a backtick is encoded in the path and the fragment but kept in
  // the query, and a single quote is encoded only in the query. Existing percent signs stay, even
  // in malformed %zz. Tabs and line breaks vanish anywhere, while other control characters and
  // spaces are dropped at the ends and encoded inside. The literal with \x01 is split because the
  // following b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"https://h/parts/kit/Drum Kit.zip", "https://h/parts/kit/Drum%20Kit.zip"},
      {"https://h/a%20b/%zz/%4", "https://h/a%20b/%zz/%4"},
      {"https://h/p\"<>`{}^|q", "https://h/p%22%3C%3E%60%7B%7D%5E|q"},
      {"https://h/p?a b\"'<>`{}^&k=%41", "https://h/p?a%20b%22%27%3C%3E`{}^&k=%41"},
      {"https://h/p#f g\"<>`'?#", "https://h/p#f%20g%22%3C%3E%60'?#"},
      {"https://h/Caf\xC3\xA9.zip", "https://h/Caf%C3%A9.zip"},
      {"https://h/a\x01"
       "b\x7F",
       "https://h/a%01b%7F"},
      {" \x01https://h/a\tb\nc\r.zip \n", "https://h/abc.zip"},
      {"https://user@h:8443?x y", "https://user@h:8443?x%20y"},
      {"https://h", "https://h"},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_url(c.given), c.sent) << c.given;
}

TEST(HttpsAddress, IsTheSchemeOfTheAddressAsItIsRequested) {
  // The scheme is judged after the same clean-up as a request gets: case is ignored, leading
  // spaces and control characters go, and a tab inside the word is removed.
  for (const char* https : {"https://h/p.zip", "HTTPS://h/p.zip", " \x01https://h/p.zip",
                            "ht\ttps://h/p.zip", "Https://h"})
    EXPECT_TRUE(is_https_address(https)) << https;
  // Both slashes are required, so "https:/h/p.zip" and "https:h" do not count, nor does an address
  // without a scheme.
  for (const char* other :
       {"http://h/p.zip", "HTTP://h/p.zip", " http://h/p.zip", "h/p.zip", "//h/p.zip",
        "ftp://h/p.zip", "file:///p.zip", "https:/h/p.zip", "https:h", "https", ""})
    EXPECT_FALSE(is_https_address(other)) << other;
}

TEST(ReasonPhrase, KnownAndUnknownCodes) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  // A code without a known phrase gives a fixed placeholder, not an empty text.
  EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

}  // namespace
}  // namespace velnora::http
