#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velnora::http {

struct ClientOptions {
  // A connection (TLS handshake included) that does not open in this time fails.
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer that receives nothing for this long fails, however long it has been
  // running and however slowly data came before. Checked about once a second.
  std::chrono::milliseconds stall_timeout{60'000};
  // For tests only: a file of PEM certificates that replaces the system's trust store,
  // so a loopback server with a certificate of a test authority can be reached. It
  // changes whom the client trusts, never whether it checks: certificates and host
  // names are verified all the same.
  std::string test_trust_anchors_file;
};

// Receives the body of one transfer as it arrives, on the client's transfer thread.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // `announced_size` is the Content-Length when the server sent one; called once,
  // before the first write.
  virtual void begin(std::optional<std::size_t> announced_size) { (void)announced_size; }
  // Returns false to abort the transfer; error() then says why.
  virtual bool write(std::span<const unsigned char> bytes) = 0;
  virtual std::string error() const { return {}; }
};

// A body held in memory, refused once it would pass `limit` bytes.
class MemoryBody final : public BodySink {
 public:
  explicit MemoryBody(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  void begin(std::optional<std::size_t> announced_size) override;
  bool write(std::span<const unsigned char> bytes) override;
  std::string error() const override { return error_; }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  bool too_large();
  std::size_t limit_;
  std::vector<unsigned char> bytes_;
  std::string error_;
};

// How a transfer ended.
struct TransferOutcome {
  // Status of the final answer; 0 when none arrived.
  long status = 0;
  std::optional<std::string> content_type;
  // The client's error text when the request could not be sent, no answer arrived or
  // the body could not be read whole. Empty when the transfer only stopped because the
  // status was refused (see Client::start).
  std::optional<std::string> error;
};

// The whole answer of a GET.
struct Response {
  long status = 0;
  std::optional<std::string> content_type;
  std::vector<unsigned char> body;
  // The body decoded by the charset of its Content-Type.
  std::string text() const;
};

// One HTTP client: a single connection cache shared by all its transfers, which run
// at the same time on one transfer thread of the client (no thread per transfer).
// Redirects are followed (at most 10, to https addresses only), the system's proxy settings (the
// usual
// *_proxy variables) apply, TLS certificates and host names are always verified, TCP
// no-delay is on. At most 20 idle connections stay open: per client, which for the
// one host of an installation is per host.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  using Done = std::function<void(TransferOutcome)>;

  // Starts a GET of `url` whose body goes to `sink`; `done` runs on the transfer thread
  // when it ends. With `only_success_body`, an answer whose status is outside 200-299
  // is not read: the transfer stops at its head. The client stays alive until `done`
  // has run.
  void start(std::string url, std::shared_ptr<BodySink> sink, bool only_success_body, Done done);

  // A GET whose whole body is read, whatever the status; a body longer than
  // `max_body` bytes fails the call. Blocks the calling thread.
  Result<Response> get(const std::string& url, std::size_t max_body = SIZE_MAX);

  struct Loop;

 private:
  explicit Client(std::shared_ptr<Loop> loop);
  std::shared_ptr<Loop> loop_;
};

// `url` as a browser sends it: tabs and line breaks dropped, leading and trailing
// blanks and control characters trimmed, and the characters that may not stand in
// the path, query or fragment (space, quotes, angle brackets, bytes outside ASCII and
// the like) percent-encoded. What is already percent-encoded stays as it is.
std::string browser_url(std::string_view url);

// Whether `url`, as it is requested (see browser_url), is an https address.
bool is_https_address(std::string_view url);

// The standard reason phrase of a status code, or "<unknown status code>".
std::string reason_phrase(long status);

}  // namespace velnora::http
