#include "download/download_product.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "child_process.hpp"
#include "installer_context/installer_context.hpp"
#include "maker_fixture.hpp"
#include "records/download_info.hpp"
#include "runtime/task_runtime.hpp"
#include "zip_writer.hpp"

namespace velnora {
namespace {

namespace fs = std::filesystem;
using maker::Answer;
using maker::Method;
using maker::ProductInfo;
using maker::ZipWriter;
using ::testing::ElementsAre;
using testing::run_child;
using ::testing::UnorderedElementsAreArray;

// Records every event, as the page would receive it.
class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON, keys as sent
  };

  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload.dump()});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<double> progress() const {
    std::vector<double> values;
    for (const Event& event : events())
      if (event.name == "download-progress")
        values.push_back(nlohmann::json::parse(event.payload)["progress"].get<double>());
    return values;
  }

  // Waits (at most a while) until `count` events have arrived.
  bool wait_for(std::size_t count) const {
    for (int i = 0; i < 400; ++i) {
      if (events().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

std::string zip_of(std::initializer_list<std::pair<std::string, std::string>> files,
                   Method method = Method::deflate) {
  ZipWriter writer;
  for (const auto& [name, data] : files) {
    if (!name.empty() && name.back() == '/')
      writer.add_folder(name);
    else
      EXPECT_TRUE(writer.add_file(name, data, method));
  }
  return writer.finish();
}

// Bytes that do not compress, different for every seed.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : data) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

// A plain-HTTP server on loopback that answers every request with `body`, one
// connection at a time, and counts the requests.
class PlainHttpServer {
 public:
  explicit PlainHttpServer(std::string body) : body_(std::move(body)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "the plain server could not listen";
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(socket_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::size_t requests() const { return requests_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{socket_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int connection = ::accept(socket_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      ++requests_;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
          "Content-Length: " +
          std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::write(connection, answer.data() + sent, answer.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(connection);
    }
  }

  std::string body_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
  std::thread thread_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadProduct : public testing::WithMakerService {
 protected:
  void SetUp() override {
    WithMakerService::SetUp();
    if (HasFatalFailure()) return;

    fs::create_directories(app_folder_);
    location_ = ConfigLocation::in_folder(app_folder_);
    auto settings = Settings::load_or_create(location_);
    ASSERT_TRUE(settings) << settings.message();
    context_ = std::make_unique<InstallerContext>(std::move(*settings), location_);

    settings_.info_endpoint = service_->info_url();
    settings_.client.test_trust_anchors_file = authority_.ca_file.string();
    params_.downloadId = "dl-1";
    params_.installDir = install_dir_.string();
  }

  ProductInfo product(std::string key, std::string name) {
    ProductInfo info;
    info.product_key = std::move(key);
    info.product_name = std::move(name);
    info.file_name = info.product_key + ".zip";
    info.tag = "plugin";
    info.specs = "24-bit";
    info.description = "A kit";
    info.release_date = "2024-05-01";
    info.download_count = 7;
    params_.productKey = info.product_key;
    return info;
  }

  Status install() { return download_product(sink_, *context_, params_, runtime_, settings_); }

  // Installs the products of `keys` one after the other in a fresh process; answers
  // one line per key ("installed" or the error text), then "peak-growth KIB".
  std::vector<std::string> install_in_child(const std::vector<std::string>& options,
                                            const std::vector<std::string>& keys) {
    std::vector<std::string> args = {VELNORA_INSTALL_CHILD, settings_.info_endpoint,
                                     authority_.ca_file.string(), install_dir_.string(),
                                     app_folder_.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), keys.begin(), keys.end());
    return run_child(args);
  }

  // Installs the one product `key` in a fresh process with a small memory budget (and the
  // further `options`); answers how far its resident memory grew, in MiB, or nothing (with the
  // failure told) if it did not install.
  std::optional<long> budgeted_install_growth_mib(const std::string& key,
                                                  std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--budget", std::to_string(4 << 20)});
    const auto lines = install_in_child(options, {key});
    if (lines.size() != 2 || lines[0] != "installed" || lines[1].rfind("peak-growth ", 0) != 0) {
      ADD_FAILURE() << ::testing::PrintToString(lines);
      return std::nullopt;
    }
    return std::stol(lines[1].substr(12)) / 1024;
  }

  std::vector<Answer> small_parts(std::size_t count) {
    std::vector<Answer> parts;
    for (std::size_t i = 0; i < count; ++i)
      parts.push_back(
          Answer::bytes(zip_of({{"p" + std::to_string(i) + ".txt", std::to_string(i)}})));
    return parts;
  }

  nlohmann::json library() const {
    return nlohmann::json::parse(read_file(app_folder_ / "config.json"))["product_library"];
  }

  fs::path app_folder_ = folder_ / "app";
  fs::path install_dir_ = folder_ / "Installs";
  ConfigLocation location_;
  std::unique_ptr<InstallerContext> context_;
  TaskRuntime runtime_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  DownloadSettings settings_;
  DownloadParams params_;
};

TEST_F(DownloadProduct, InstallsAOnePartProduct) {
  const std::string cover = "\xFF\xD8 jpeg bytes";
  auto info =
      service_->offer_product(product("kit-1", "Drum Kit"),
                              {Answer::bytes(zip_of({{"Samples/", ""},
                                                     {"Samples/kick.wav", std::string(5000, 'k')},
                                                     {"CoverImage.jpg", cover}}))});

  ::testing::internal::CaptureStdout();
  Status result = install();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(out, "Start Download\n");

  const fs::path folder = install_dir_ / "Drum Kit";
  EXPECT_EQ(read_file(folder / "Samples" / "kick.wav"), std::string(5000, 'k'));
  EXPECT_EQ(read_file(app_folder_ / "tmp" / "kit-1.jpg"), cover);

  auto events = sink_->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "download-progress");
  EXPECT_EQ(events[0].payload,
            R"({"id":"dl-1","product_name":"Drum Kit","progress":50.0,"status":200,)"
            R"("statusMessage":"Installing...","tag":"plugin"})");
  EXPECT_EQ(events[1].payload,
            R"({"id":"dl-1","product_name":"Drum Kit","progress":100.0,"status":200,)"
            R"("statusMessage":"Installing...","tag":"plugin"})");
  EXPECT_EQ(events[2].name, "done_adding_product");
  EXPECT_EQ(events[2].payload,
            R"({"downloadId":"dl-1","message":"Downloaded Drum Kit","status":200})");

  const nlohmann::json entry = library()["kit-1"];
  EXPECT_EQ(entry["install_path"], folder.string());
  EXPECT_EQ(entry["product_name"], "Drum Kit");
  EXPECT_EQ(entry["product_key"], "kit-1");
  EXPECT_EQ(entry["image_path"], (app_folder_ / "tmp" / "kit-1.jpg").string());
  EXPECT_EQ(entry["tag"], "plugin");
  EXPECT_EQ(entry["size"], "0.00 MB");
  EXPECT_EQ(entry["specs"], "24-bit");
  EXPECT_EQ(entry["description"], "A kit");
  EXPECT_EQ(entry["release_date"], "2024-05-01");
  EXPECT_EQ(service_->hits("/info"), 1u);
}

TEST_F(DownloadProduct, InstallsThreePartsWithEveryProgressStepOnce) {
  std::vector<Answer> parts;
  parts.push_back(
      Answer::bytes(zip_of({{"one/a.wav", std::string(300'000, 'a')}}, Method::stored)));
  parts.push_back(Answer::bytes(zip_of({{"two/b.wav", std::string(200'000, 'b')}}, Method::zstd)));
  parts.push_back(Answer::bytes(zip_of({{"one/c.txt", "readme"}}, Method::bzip2)));
  service_->offer_product(product("bundle", "Bundle"), std::move(parts));

  Status result = install();
  ASSERT_TRUE(result) << result.message();
  const fs::path folder = install_dir_ / "Bundle";
  EXPECT_EQ(fs::file_size(folder / "one" / "a.wav"), 300'000u);
  EXPECT_EQ(fs::file_size(folder / "two" / "b.wav"), 200'000u);
  EXPECT_EQ(read_file(folder / "one" / "c.txt"), "readme");

  std::vector<double> expected;
  // (downloaded + extracted) / (2 * parts) * 100, each sum once.
  for (int step = 1; step <= 6; ++step) expected.push_back(step / (2.0 * 3.0) * 100.0);
  EXPECT_THAT(sink_->progress(), UnorderedElementsAreArray(expected));
  auto events = sink_->events();
  EXPECT_EQ(events.back().name, "done_adding_product");
  EXPECT_EQ(library()["bundle"]["size"], "0.48 MB");
  // No cover: the copy is absent, but "tmp" is there.
  EXPECT_EQ(library()["bundle"]["image_path"], "");
  EXPECT_TRUE(fs::is_directory(app_folder_ / "tmp"));
}

TEST_F(DownloadProduct, RefusedAndFailedAnswersTellThePage) {
  struct Case {
    int status;
    const char* message;
    const char* error;
  };
  const Case table[] = {
      {401, "Download was refused. Please contact the support team.", "Download was refused"},
      {500, "Something went wrong, please try again.", "Something went wrong"},
      {404, "Something went wrong, please try again.", "Something went wrong"},
      {302, "Something went wrong, please try again.", "Something went wrong"},
  };
  for (const Case& c : table) {
    sink_ = std::make_shared<RecordingSink>();
    product("refused", "Refused");
    service_->offer("refused", Answer::text(c.status, R"({"error":"no"})", "application/json"));
    Status result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), c.error);
    auto events = sink_->events();
    ASSERT_EQ(events.size(), 1u) << c.status;
    EXPECT_EQ(events[0].name, "done_adding_product");
    EXPECT_EQ(events[0].payload, std::string(R"({"downloadId":"dl-1","message":")") + c.message +
                                     R"(","status":400})");
  }
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_TRUE(library().empty());
}

TEST_F(DownloadProduct, ARefusalWhoseBodyCannotBeReadGivesTheReadFailureAndNoEvent) {
  product("cut", "Cut");
  Answer refusal = Answer::text(401, std::string(50'000, 'r'), "text/plain");
  refusal.stall_after = 100;
  service_->offer("cut", refusal);
  settings_.client.stall_timeout = std::chrono::seconds(1);
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_NE(result.message().find("nothing received for 1 second"), std::string::npos)
      << result.message();
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(DownloadProduct, TheFirstFailingPartEndsTheCallWhileTheOthersRunOn) {
  std::vector<Answer> parts;
  parts.push_back(Answer::bytes(zip_of({{"a.wav", std::string(100'000, 'a')}})));
  parts.push_back(Answer::text(404, "gone", "text/plain"));
  parts.push_back(Answer::bytes(zip_of({{"c.wav", std::string(100'000, 'c')}})));
  auto info = service_->offer_product(product("three", "Three"), std::move(parts));

  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "Failed to download " + info.urls[1] + ": HTTP 404 Not Found");

  // The other two parts finish on their own: two events each, one for the failed part.
  ASSERT_TRUE(sink_->wait_for(5));
  for (const auto& event : sink_->events()) EXPECT_EQ(event.name, "download-progress");
  EXPECT_EQ(read_file(install_dir_ / "Three" / "c.wav"), std::string(100'000, 'c'));
  EXPECT_TRUE(library().empty());
}

TEST_F(DownloadProduct, AProductWithoutPartsIsRecordedAtOnce) {
  service_->offer_product(product("empty", "Empty"), {});
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_TRUE(fs::is_directory(install_dir_ / "Empty"));
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            R"({"downloadId":"dl-1","message":"Downloaded Empty","status":200})");
  EXPECT_EQ(library()["empty"]["size"], "0.00 MB");
}

TEST_F(DownloadProduct, ABodyThatIsNotAZipFailsAfterBothEvents) {
  service_->offer_product(product("junk", "Junk"), {Answer::bytes("this is not a zip archive")});
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message().rfind("invalid Zip archive: ", 0), 0u) << result.message();
  EXPECT_THAT(sink_->progress(), ElementsAre(50.0, 100.0));
}

// Refused at that entry like any other bad entry: the part fails after both its events, and what
// came before the entry stays.
TEST_F(DownloadProduct, AnEntryWhoseWindowPassesTheLimitFailsItsPartAfterBothEvents) {
  ZipWriter writer;
  ASSERT_TRUE(writer.add_file("first.wav", "kept", Method::stored));
  // Its data would reach 300 MiB of a 512 MiB dictionary: refused from the header and the size the
  // directory declares, before any of it is decoded.
  const auto packed = maker::xz_with_dictionary(std::string(1 << 20, 'w'), 512 << 20);
  ASSERT_TRUE(packed) << packed.message();
  writer.add_packed("wide.wav", static_cast<std::uint16_t>(Method::xz), 0, *packed, 300 << 20);
  service_->offer_product(product("wide", "Wide"), {Answer::bytes(writer.finish())});
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(),
            "unsupported Zip archive: \"wide.wav\" needs a 300 MiB dictionary; at most 256 MiB");
  EXPECT_THAT(sink_->progress(), ElementsAre(50.0, 100.0));
  EXPECT_EQ(read_file(install_dir_ / "Wide" / "first.wav"), "kept");
  EXPECT_FALSE(fs::exists(install_dir_ / "Wide" / "wide.wav"));
}

TEST_F(DownloadProduct, AProductNameThatIsNotOneFolderNameIsRefusedBeforeAnythingIsMade) {
  for (const char* name : {"..", "a/b", "/abs", "C:\\x", ""}) {
    service_->offer_product(product("bad", name), {});
    Status result = install();
    EXPECT_FALSE(result) << name;
  }
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_TRUE(sink_->events().empty());
}

// A folder that cannot be made fails the installation before any part is requested, and the
// text names the folder: the page shows it to the user as it is.
TEST_F(DownloadProduct, AFolderThatCannotBeMadeIsNamedAndFailsBeforeAnyPartIsRequested) {
  // Where a plain file stands in a folder's place, nothing can be made under it.
  const fs::path file_as_install_dir = folder_ / "a-file";
  std::ofstream(file_as_install_dir) << "not a folder";
  struct Case {
    std::string what;
    fs::path install_dir;
    fs::path tmp_file;  // a file put where the cover copies' folder goes, or none
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"cover folder is a file", install_dir_, app_folder_ / "tmp",
       "Could not make the folder for cover copies \"" + (app_folder_ / "tmp").string() +
           "\": Not a directory (os error 20)"},
      {"install folder is a file",
       file_as_install_dir,
       {},
       "Could not make the product folder \"" + (file_as_install_dir / "Drum Kit").string() +
           "\": Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.tmp_file.empty()) std::ofstream(c.tmp_file) << "not a folder";
    params_.installDir = c.install_dir.string();
    service_->offer_product(product("kit-1", "Drum Kit"),
                            {Answer::bytes(zip_of({{"kick.wav", "k"}}))});
    Status result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), c.expected);
    EXPECT_EQ(service_->hits("/parts/kit-1/1.zip"), 0u);
    EXPECT_FALSE(fs::exists(install_dir_ / "Drum Kit"));
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_TRUE(library().empty());
    if (!c.tmp_file.empty()) fs::remove(c.tmp_file);
  }
}

TEST_F(DownloadProduct, AnInformationAnswerThatIsNotValidGivesTheReadersText) {
  product("broken", "Broken");
  service_->offer("broken", Answer::text(200, "", "application/json"));
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message().rfind("EOF while parsing a value", 0), 0u) << result.message();
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(DownloadProduct, DecodesTheInformationByItsCharset) {
  ProductInfo info = product("latin", "Caf\xC3\xA9");
  std::string latin1 = info.to_json();
  latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
  service_->offer("latin", Answer::text(200, latin1, "application/json; charset=ISO-8859-1"));
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_TRUE(fs::is_directory(install_dir_ / "Caf\xC3\xA9"));
}

TEST_F(DownloadProduct, NamesTheProductInTheRequestEncoded) {
  service_->offer_product(product("key with spaces&more", "Spaced"), {});
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_TRUE(library().contains("key with spaces&more"));
}

TEST_F(DownloadProduct, AStalledPartFailsWithTheClientsText) {
  Answer stalled = Answer::bytes(zip_of({{"a.wav", std::string(200'000, 'a')}}, Method::stored));
  stalled.stall_after = 10'000;
  service_->offer_product(product("stall", "Stall"), {stalled});
  settings_.client.stall_timeout = std::chrono::seconds(1);
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_NE(result.message().find("nothing received for 1 second"), std::string::npos)
      << result.message();
  EXPECT_THAT(sink_->progress(), ElementsAre(50.0));
}

TEST_F(DownloadProduct, APartLargerThanTheMemoryLimitIsUnpackedFromAnUnnamedFile) {
  std::string big(3'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  service_->offer_product(product("big", "Big"),
                          {Answer::bytes(zip_of({{"big.raw", big}}, Method::deflate))});
  settings_.part_memory_limit = 64 * 1024;
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(read_file(install_dir_ / "Big" / "big.raw"), big);
  // Nothing of the spilled body is left in the product folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install_dir_ / "Big"))
    names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("big.raw"));
}

TEST_F(DownloadProduct, AnInformationAnswerThatIsTooLongOrNeverEndsFailsWithNoEvent) {
  ProductInfo info = product("long", "Long");
  // Valid information, padded past 16 MiB with a key the reader skips.
  std::string padded = info.to_json();
  padded.insert(1, "\"padding\":\"" + std::string((16 << 20) + 1, 'p') + "\",");
  Answer endless = Answer::text(200, std::string(64 * 1024, ' '), "application/json");
  endless.endless = true;
  for (const Answer& answer : {Answer::text(200, padded, "application/json"), endless}) {
    service_->offer("long", answer);
    Status result = install();
    ASSERT_FALSE(result);
    EXPECT_NE(result.message().find("too large: it is longer than 16 MiB"), std::string::npos)
        << result.message();
  }
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(fs::exists(install_dir_));
}

TEST_F(DownloadProduct, APartAddressWithASpaceIsRequestedAsABrowserWould) {
  ProductInfo info = product("kit", "Kit");
  info.urls = {service_->url("/parts/kit/Drum Kit.zip")};
  service_->put("/parts/kit/Drum Kit.zip", Answer::bytes(zip_of({{"kick.wav", "boom"}})));
  service_->offer("kit", Answer::text(200, info.to_json(), "application/json"));
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(read_file(install_dir_ / "Kit" / "kick.wav"), "boom");
}

TEST_F(DownloadProduct, KeepsAtMostTheSetNumberOfPartsTransferringAndStartsTheRestInTurn) {
  std::vector<Answer> parts;
  for (std::uint32_t i = 0; i < 12; ++i)
    parts.push_back(Answer::bytes(
        zip_of({{"p" + std::to_string(i) + ".raw", noise(1 << 20, i)}}, Method::stored)));
  service_->offer_product(product("many", "Many"), std::move(parts));
  settings_.parts_at_once = 3;
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_LE(service_->most_at_once(), 3u);
  for (std::uint32_t i = 0; i < 12; ++i)
    EXPECT_EQ(read_file(install_dir_ / "Many" / ("p" + std::to_string(i) + ".raw")),
              noise(1 << 20, i));
  std::vector<double> expected;
  for (int step = 1; step <= 24; ++step) expected.push_back(step / 24.0 * 100.0);
  EXPECT_THAT(sink_->progress(), UnorderedElementsAreArray(expected));
}

TEST_F(DownloadProduct, PartsWaitingTheirTurnStillRunWhenAnEarlierPartHasFailedTheCall) {
  std::vector<Answer> parts = small_parts(6);
  parts[0] = Answer::text(404, "gone", "text/plain");
  auto info = service_->offer_product(product("turns", "Turns"), std::move(parts));
  settings_.parts_at_once = 2;
  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "Failed to download " + info.urls[0] + ": HTTP 404 Not Found");
  // One event for the failed part, two for each of the five others.
  ASSERT_TRUE(sink_->wait_for(11));
  for (int i = 1; i < 6; ++i)
    EXPECT_EQ(read_file(install_dir_ / "Turns" / ("p" + std::to_string(i) + ".txt")),
              std::to_string(i));
}

TEST_F(DownloadProduct, ManyPartsHoldNoMoreThanTheBudgetInMemory) {
  constexpr std::uint32_t kParts = 32;
  constexpr std::size_t kPartBytes = 4 << 20;
  std::vector<Answer> parts;
  for (std::uint32_t i = 0; i < kParts; ++i)
    parts.push_back(Answer::bytes(
        zip_of({{"p" + std::to_string(i) + ".raw", noise(kPartBytes, i)}}, Method::stored)));
  service_->offer_product(product("budget", "Budget"), std::move(parts));
  const auto grown_mib = budgeted_install_growth_mib("budget");
  ASSERT_TRUE(grown_mib);
  // Held whole, the bodies alone would take 128 MiB (and did: 130 MiB measured); bounded,
  // what remains is the transfers' and the unpacking's own buffers.
  EXPECT_LT(*grown_mib, 64);
}

TEST_F(DownloadProduct, UnpackingTakesItsWholeEntryBuffersFromTheInstallationsBudget) {
  // Entries that inflate whole where the budget has room for their 12 MiB, else stream.
  constexpr std::uint32_t kParts = 8;
  std::vector<Answer> parts;
  for (std::uint32_t i = 0; i < kParts; ++i)
    parts.push_back(Answer::bytes(zip_of(
        {{"p" + std::to_string(i) + ".raw", std::string(12 << 20, static_cast<char>('a' + i))}})));
  service_->offer_product(product("whole", "Whole"), std::move(parts));
  const auto grown_mib = budgeted_install_growth_mib("whole");
  ASSERT_TRUE(grown_mib);
  // The compressed bodies are small. Streaming, the install grew by about 8 MiB; whole buffers
  // taken beside the 4 MiB budget (from the process's 64 MiB) add 14 MiB for each part
  // unpacking at once (50 MiB measured).
  EXPECT_LT(*grown_mib, 20);
  for (std::uint32_t i = 0; i < kParts; ++i)
    EXPECT_EQ(read_file(install_dir_ / "Whole" / ("p" + std::to_string(i) + ".raw")),
              std::string(12 << 20, static_cast<char>('a' + i)));
}

// Sixteen parts, each with a 2 MiB body held in memory and an entry whose data fills a 16 MiB
// window. The decoder allowance holds one such window, so each part waits for room, off the
// blocking pool (whose threads the others need) and holding nothing: its body moves to a file
// first. The product installs, one window at a time, and leaves no body behind.
TEST_F(DownloadProduct, PartsWhoseWindowsWaitForRoomInstallOneWindowAtATime) {
  constexpr int kParts = 16;
  const std::string wide(20 << 20, 'w');
  std::vector<Answer> parts;
  for (int i = 0; i < kParts; ++i) {
    ZipWriter writer;
    EXPECT_TRUE(
        writer.add_file("n" + std::to_string(i) + ".raw", noise(2 << 20, i), Method::stored));
    EXPECT_TRUE(writer.add_zstd_file("w" + std::to_string(i) + ".raw", wide, 24));
    parts.push_back(Answer::bytes(writer.finish()));
  }
  service_->offer_product(product("wide", "Wide"), std::move(parts));
  const auto grown_mib =
      budgeted_install_growth_mib("wide", {"--decoders", std::to_string(20 << 20)});
  ASSERT_TRUE(grown_mib);
  // Measured: 40 MiB, 18 of them with 1 KiB windows; windows taken as the frames asked, one for
  // each thread of the blocking pool at once, 104 MiB.
  EXPECT_LT(*grown_mib, 52);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(install_dir_ / "Wide"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 2u * kParts);
  for (int i = 0; i < kParts; ++i) {
    EXPECT_EQ(read_file(install_dir_ / "Wide" / ("n" + std::to_string(i) + ".raw")),
              noise(2 << 20, i));
    EXPECT_EQ(fs::file_size(install_dir_ / "Wide" / ("w" + std::to_string(i) + ".raw")), 20u << 20);
  }
}

// A part whose server announces 60 MiB and then sends nothing holds that much of the budget for
// as long as it lasts. Beside it, another installation's XZ entry with a 40 MiB dictionary
// unpacks at once: dictionaries and windows have an allowance of their own.
TEST_F(DownloadProduct, ABodyKeptForASlowServerHoldsUpNoDecoder) {
  Answer slow = Answer::bytes(std::string(60 << 20, 's'));
  slow.stall_after = 1000;
  service_->offer_product(product("slow", "Slow"), {slow});
  ZipWriter deep;
  ASSERT_TRUE(deep.add_xz_file("deep.raw", std::string(48 << 20, 'd'), 40 << 20));
  service_->offer_product(product("deep", "Deep"), {Answer::bytes(deep.finish())});
  MemoryBudget budget;
  MemoryBudget decoders(MemoryBudget::kDecoderLimit);
  settings_.memory_budget = &budget;
  settings_.decoder_allowance = &decoders;

  DownloadParams slow_params = params_;
  slow_params.productKey = "slow";
  auto slow_install = std::async(std::launch::async, [&, slow_params] {
    return download_product(sink_, *context_, slow_params, runtime_, settings_);
  });
  for (int i = 0; i < 3000 && budget.in_use() < (60u << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(budget.in_use(), 60u << 20) << "the slow part's body never took its room";

  params_.productKey = "deep";
  Status result = install();
  ASSERT_TRUE(result) << result.message();
  EXPECT_EQ(fs::file_size(install_dir_ / "Deep" / "deep.raw"), 48u << 20);
  EXPECT_GT(decoders.high_water(), 38u << 20);
  // The slow part is still being received, its body's room still held.
  EXPECT_EQ(slow_install.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_GE(budget.in_use(), 60u << 20);
  service_.reset();  // ends the stalled transfer
  EXPECT_FALSE(slow_install.get());
}

TEST_F(DownloadProduct, RunningOutOfMemoryFailsThePartOrTheCallAndLaterCallsStillWork) {
  service_->offer_product(
      product("big-part", "Big Part"),
      {Answer::bytes(zip_of({{"big.raw", noise(64 << 20, 1)}}, Method::stored))});
  // Valid information, padded with a key the reader skips.
  std::string padded = product("big-info", "Big Info").to_json();
  padded.insert(1, "\"padding\":\"" + std::string(64 << 20, 'p') + "\",");
  service_->offer("big-info", Answer::text(200, padded, "application/json"));
  service_->offer_product(product("small", "Small"), small_parts(2));
  // No limit of the installer's own sends the big part to a file or refuses the big
  // answer: memory must, and the child may take only 48 MiB more than it holds once
  // warmed up.
  const std::string gib = std::to_string(std::size_t{1} << 30);
  const auto ends = install_in_child({"--budget", gib, "--part-limit", gib, "--info-limit", gib,
                                      "--warm-up", "small", "--headroom", std::to_string(48 << 20)},
                                     {"big-part", "big-info", "small"});
  ASSERT_EQ(ends.size(), 4u) << ::testing::PrintToString(ends);
  EXPECT_NE(ends[0].find("out of memory: cannot hold a body of"), std::string::npos) << ends[0];
  EXPECT_NE(ends[1].find("out of memory after"), std::string::npos) << ends[1];
  EXPECT_EQ(ends[2], "installed");
  EXPECT_FALSE(fs::exists(install_dir_ / "Big Part" / "big.raw"));
  EXPECT_FALSE(fs::exists(install_dir_ / "Big Info"));
}

TEST_F(DownloadProduct, AHundredPartsInstallWhenTheOpenFileLimitStartsAt64) {
  service_->offer_product(product("hundred", "Hundred"), small_parts(100));
  // The child lowers its soft limit to 64, then raises it as start-up does.
  const auto ends = install_in_child({"--open-files", "64"}, {"hundred"});
  ASSERT_FALSE(ends.empty());
  EXPECT_EQ(ends[0], "installed") << ::testing::PrintToString(ends);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(read_file(install_dir_ / "Hundred" / ("p" + std::to_string(i) + ".txt")),
              std::to_string(i));
}

TEST_F(DownloadProduct, APartRedirectedToAPlainHttpAddressFailsWithTheClientsText) {
  PlainHttpServer plain(zip_of({{"clear.wav", "sent in clear"}}));
  ProductInfo info = product("clear", "Clear");
  info.urls = {service_->url("/parts/clear/1.zip")};
  service_->put("/parts/clear/1.zip", Answer::redirect(302, plain.url("/1.zip")));
  service_->offer("clear", Answer::text(200, info.to_json(), "application/json"));

  Status result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.message().rfind("request for " + info.urls[0] + " failed: Unsupported protocol", 0),
      0u)
      << result.message();
  EXPECT_EQ(plain.requests(), 0u);
  EXPECT_FALSE(fs::exists(install_dir_ / "Clear" / "clear.wav"));
  EXPECT_THAT(sink_->progress(), ElementsAre(50.0));
  EXPECT_TRUE(library().empty());
}

TEST_F(DownloadProduct, APartAddressInClearIsRefusedBeforeAnyPartIsRequested) {
  PlainHttpServer plain(zip_of({{"clear.wav", "sent in clear"}}));
  service_->put("/parts/first.zip", Answer::bytes(zip_of({{"first.wav", "sent over TLS"}})));
  const std::string in_clear = plain.url("/1.zip");
  const std::string host_and_path = in_clear.substr(std::string("http://").size());
  // Each would reach the plain server: a scheme-less address is sent as http.
  for (const std::string& address :
       {in_clear, "HTTP://" + host_and_path, " " + in_clear, host_and_path}) {
    ProductInfo info = product("clear", "Clear");
    info.urls = {service_->url("/parts/first.zip"), address};
    service_->offer("clear", Answer::text(200, info.to_json(), "application/json"));
    Status result = install();
    ASSERT_FALSE(result) << address;
    EXPECT_EQ(result.message(), "The part address \"" + address +
                                    "\" is not an https:// address: parts are downloaded over "
                                    "HTTPS only");
  }
  EXPECT_EQ(plain.requests(), 0u);
  EXPECT_EQ(service_->hits("/parts/first.zip"), 0u);
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_TRUE(library().empty());
}

// The cover is copied under the file name, ".zip" made ".jpg", once every part is unpacked: a
// name longer than a file name may be is refused before any part is requested, and one of the
// longest length a file name may have installs with its copy.
TEST_F(DownloadProduct, AFileNameTooLongForTheCoverCopyIsRefusedBeforeAnyPartIsRequested) {
  const std::string cover = "\xFF\xD8 jpeg bytes";
  for (const std::size_t length :
       {std::size_t{255}, std::size_t{256}, DownloadInfo::kLongestLabel}) {
    SCOPED_TRACE(length);
    sink_ = std::make_shared<RecordingSink>();
    const std::string key = "named-" + std::to_string(length);
    const std::string name = "Named " + std::to_string(length);
    ProductInfo info = product(key, name);
    const std::string stem(length - 4, 'n');
    info.file_name = stem + ".zip";
    service_->offer_product(info, {Answer::bytes(zip_of({{"CoverImage.jpg", cover}}))});
    Status result = install();
    if (length == 255) {
      ASSERT_TRUE(result) << result.message();
      EXPECT_EQ(read_file(app_folder_ / "tmp" / (stem + ".jpg")), cover);
      EXPECT_TRUE(library().contains(key));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "The file name \"" + info.file_name +
                                    "\" is longer than a file name may be (255 bytes): the "
                                    "cover image is copied under that name");
    EXPECT_EQ(service_->hits("/parts/" + key + "/1.zip"), 0u);
    EXPECT_FALSE(fs::exists(install_dir_ / name));
    EXPECT_TRUE(sink_->events().empty());
    EXPECT_FALSE(library().contains(key));
  }
}

TEST_F(DownloadProduct, APartThatCannotStartForWantOfMemoryFailsAndTheCallStillAnswers) {
  settings_.parts_at_once = 2;
  // Part 0 starts with the call; part 3 starts from the queue, when a transfer has ended.
  for (const std::size_t failing : {std::size_t{0}, std::size_t{3}}) {
    sink_ = std::make_shared<RecordingSink>();
    const std::string name = "Starved " + std::to_string(failing);
    service_->offer_product(product("starved", name), small_parts(6));
    settings_.on_part_start = [failing](std::size_t part) {
      if (part == failing) throw std::bad_alloc();
    };
    auto answer = std::async(std::launch::async, [this] { return install(); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "part " << failing << ": the call was never answered";
      std::_Exit(1);  // the call's thread cannot be stopped
    }
    const Status result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "out of memory while starting the part");
    // One event for the part that never started, two for each of the others, which all
    // install: the queue went on past the failure.
    ASSERT_TRUE(sink_->wait_for(11)) << failing;
    for (std::size_t i = 0; i < 6; ++i) {
      if (i == failing) continue;
      EXPECT_EQ(read_file(install_dir_ / name / ("p" + std::to_string(i) + ".txt")),
                std::to_string(i));
    }
  }
}

TEST_F(DownloadProduct, InformationPastItsLimitsIsRefusedBeforeAnyDownloadAndTellsNoEvent) {
  const std::string label(DownloadInfo::kLongestLabel + 1, 'x');
  struct Case {
    const char* key;
    std::size_t parts;
    std::string name;
    std::string tag;
    std::string error;
    std::string description = "A kit";
  };
  const Case cases[] = {
      {"many", DownloadInfo::kMostParts + 1, "Many", "sdk",
       "the download information lists more than 4096 part addresses"},
      {"named", 1, label, "sdk", "the product name is longer than 4096 bytes"},
      {"tagged", 1, "Tagged", label, "the tag is longer than 4096 bytes"},
      // Once written whole into the library, and carried by every later read of it.
      {"described", 1, "Described", "sdk", "the description is longer than 65536 bytes",
       std::string(15'000'000, 'd')},
  };
  for (const Case& c : cases) {
    ProductInfo info = product(c.key, c.name);
    info.tag = c.tag;
    info.description = c.description;
    info.urls.assign(c.parts, service_->url("/parts/never.zip"));
    service_->offer(c.key, Answer::text(200, info.to_json(), "application/json"));
    Status result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message().rfind(c.error + " at line 1 column ", 0), 0u) << result.message();
  }
  EXPECT_EQ(service_->hits("/parts/never.zip"), 0u);
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_FALSE(fs::exists(install_dir_));
  EXPECT_TRUE(library().empty());
}

TEST_F(DownloadProduct, HostileInformationIsRefusedWithinASmallMemoryLimit) {
  // A 1 MiB tag over 400 addresses that answer 404: each part once held its own copy of
  // the texts and each event carried them (425 MiB measured).
  ProductInfo tagged = product("long-tag", "Long Tag");
  tagged.tag = std::string(1 << 20, 't');
  for (int i = 0; i < 400; ++i)
    tagged.urls.push_back(service_->url("/missing/" + std::to_string(i)));
  service_->offer("long-tag", Answer::text(200, tagged.to_json(), "application/json"));
  // Two million empty addresses, a 6 MB answer (1.88 GiB measured).
  ProductInfo empty = product("empty-addresses", "Empty Addresses");
  empty.urls.assign(2'000'000, "");
  service_->offer("empty-addresses", Answer::text(200, empty.to_json(), "application/json"));
  service_->offer_product(product("small", "Small"), small_parts(2));

  const auto ends = install_in_child({"--warm-up", "small", "--headroom", std::to_string(48 << 20)},
                                     {"long-tag", "empty-addresses", "small"});
  ASSERT_EQ(ends.size(), 4u) << ::testing::PrintToString(ends);
  EXPECT_EQ(ends[0].rfind("the tag is longer than 4096 bytes at line 1 column ", 0), 0u) << ends[0];
  EXPECT_EQ(ends[1].rfind("the download information lists more than 4096 part addresses", 0), 0u)
      << ends[1];
  EXPECT_EQ(ends[2], "installed");
  ASSERT_EQ(ends[3].rfind("peak-growth ", 0), 0u) << ends[3];
  // The answers themselves are read whole (6 MB for the addresses, and its decoded text).
  EXPECT_LT(std::stol(ends[3].substr(12)) / 1024, 24);
  EXPECT_EQ(service_->hits("/missing/0"), 0u);
  EXPECT_FALSE(fs::exists(install_dir_ / "Long Tag"));
  EXPECT_FALSE(fs::exists(install_dir_ / "Empty Addresses"));
}

TEST_F(DownloadProduct, AProcessLeavingWhileTheOtherPartsOfAFailedInstallationRunExitsCleanly) {
  // The first 404 fails the call and the child leaves at once, while the other parts are
  // still being fetched. The TLS library's clean-up at exit once ran under the transfer
  // thread and crashed the child in most of these runs.
  ProductInfo info = product("all-missing", "All Missing");
  for (std::size_t i = 0; i < DownloadInfo::kMostParts; ++i)
    info.urls.push_back(service_->url("/gone/" + std::to_string(i)));
  service_->offer("all-missing", Answer::text(200, info.to_json(), "application/json"));
  for (int run = 0; run < 20; ++run) {
    const auto ends = install_in_child({}, {"all-missing"});
    ASSERT_EQ(ends.size(), 2u) << "run " << run << ": " << ::testing::PrintToString(ends);
    EXPECT_EQ(ends[0].rfind("Failed to download " + service_->url("/gone/"), 0), 0u) << ends[0];
  }
}

TEST_F(DownloadProduct, ReinstallingReplacesTheEntryAndReusesTheFolder) {
  service_->offer_product(product("again", "Again"), {Answer::bytes(zip_of({{"v1.txt", "1"}}))});
  ASSERT_TRUE(install());
  auto info = product("again", "Again");
  info.description = "second";
  service_->offer_product(info, {Answer::bytes(zip_of({{"v2.txt", "2"}}))});
  ASSERT_TRUE(install());
  EXPECT_EQ(library().size(), 1u);
  EXPECT_EQ(library()["again"]["description"], "second");
  EXPECT_TRUE(fs::exists(install_dir_ / "Again" / "v1.txt"));
  EXPECT_TRUE(fs::exists(install_dir_ / "Again" / "v2.txt"));
}

}  // namespace
}  // namespace velnora
