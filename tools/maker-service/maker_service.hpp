#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "test_authority.hpp"

namespace velnora::maker {

// What the service answers at one address.
struct Answer {
  int status = 200;
  std::string content_type = "application/octet-stream";
  // The body, from memory...
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  // ...or, when set, from this file, read as it is sent.
  std::filesystem::path file;
  // Sets a Location header (use with a 3xx status).
  std::optional<std::string> location;
  // Sends the head and this many bytes of the body, then nothing more until the
  // service stops (a stalled transfer).
  std::optional<std::size_t> stall_after;
  // Sends the body one byte at a time, this long apart.
  std::optional<std::chrono::milliseconds> trickle_every;
  // Sends the body over and over, without a length, until the client goes away.
  bool endless = false;
  // Closes the connection after the answer, so the client's next request opens one (and a
  // TLS session) of its own.
  bool close_connection = false;

  static Answer text(int status, std::string body, std::string content_type);
  static Answer bytes(std::string body);
  static Answer from_file(std::filesystem::path file);
  static Answer redirect(int status, std::string location);
};

// The fields of a product's download information (the answer's JSON object).
struct ProductInfo {
  std::string message = "ok";
  std::vector<std::string> urls;
  std::string file_name;
  std::string product_name;
  std::string product_key;
  unsigned download_count = 0;
  std::string tag = "sdk";
  std::string specs;
  std::string description;
  std::string release_date;

  std::string to_json() const;
};

// The maker's servers on loopback, for tests, benchmarks and demos: an HTTPS server
// with a certificate of a test authority, answering download information at
// "/info?productKey=KEY" and whatever else is put at an address; and a plain TCP
// listener that accepts connections and never says a word (a server that hangs in
// the TLS handshake).
class MakerService {
 public:
  // Binds 127.0.0.1 (HTTPS on `port`, 0 for an ephemeral one; the silent listener always
  // on an ephemeral one) and starts serving.
  static Result<std::unique_ptr<MakerService>> start(const TestAuthority& authority, int port = 0);
  ~MakerService();

  int port() const;
  int silent_port() const;
  // "https://127.0.0.1:PORT" + path
  std::string url(std::string_view path) const;
  std::string info_url() const { return url("/info"); }

  // Answers GET `path` (no query) with `answer`, replacing an earlier one.
  void put(std::string path, Answer answer);
  // Answers "/info?productKey=KEY" with `answer`; a key without one gets 404.
  void offer(std::string product_key, Answer answer);
  // Offers `info` with status 200 and its parts at "/parts/KEY/N.zip" (N from 1);
  // the part URLs are filled into the info. Returns the info as offered.
  ProductInfo offer_product(ProductInfo info, std::vector<Answer> parts);

  // Answers a GET that no put() or offer() answers; nothing means 404.
  using Fallback = std::function<std::optional<Answer>(const std::string& path)>;
  void set_fallback(Fallback fallback);
  // Lets pages of `origin` read the answers (CORS): a request that names it as its Origin
  // gets it back in Access-Control-Allow-Origin, and its preflight is answered.
  void allow_origin(std::string origin);

  // Requests seen so far for `path`.
  std::size_t hits(std::string_view path) const;
  // The most requests that were being answered at the same time, bodies included.
  std::size_t most_at_once() const;

  void stop();

 private:
  MakerService();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velnora::maker
