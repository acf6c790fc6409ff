#include "download/http_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/percent_encoding.hpp"
#include "download/text_decoding.hpp"

namespace velnora::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kMaxIdleConnections = 20;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr std::string_view kOutOfMemory = "out of memory";

void stop_every_transfer_thread();

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Exit handlers run in the reverse order of their registration, so this one runs before
    // the clean-up that the TLS library registered while curl set it up above.
    std::atexit(stop_every_transfer_thread);
  });
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// "16 MiB" for whole mebibytes, otherwise the count of bytes.
std::string size_words(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string duration_words(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 1000 == 0)
    return std::to_string(count / 1000) + (count == 1000 ? " second" : " seconds");
  return std::to_string(count) + " milliseconds";
}

// Which characters a browser percent-encodes in each section of a URL.
enum class Section { path, query, fragment };

bool must_encode(unsigned char c, Section section) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (section) {
    case Section::path:
      return std::string_view(" \"#<>?^`{}").find(static_cast<char>(c)) != std::string_view::npos;
    case Section::query:
      return std::string_view(" \"#<>'").find(static_cast<char>(c)) != std::string_view::npos;
    case Section::fragment:
      return std::string_view(" \"<>`").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return false;
}

}  // namespace

bool MemoryBody::too_large() {
  error_ = "the answer is too large: it is longer than " + size_words(limit_);
  return false;
}

void MemoryBody::begin(std::optional<std::size_t> announced_size) {
  if (!announced_size) return;
  if (*announced_size > limit_) {
    too_large();  // refused at the first write, before anything is held
    return;
  }
  // Trust the announcement only as a hint, and only within reason.
  if (*announced_size > (std::size_t{64} << 20)) return;
  try {
    bytes_.reserve(*announced_size);
  } catch (const std::bad_alloc&) {
    error_ =
        "out of memory: cannot hold an answer of " + std::to_string(*announced_size) + " bytes";
  }
}

bool MemoryBody::write(std::span<const unsigned char> bytes) {
  if (!error_.empty()) return false;
  if (bytes.size() > limit_ - bytes_.size()) return too_large();
  try {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    error_ = "out of memory after " + std::to_string(bytes_.size()) + " bytes of the answer";
    return false;
  }
  return true;
}

std::string Response::text() const {
  return text::decode_body(
      body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
}

// One GET in flight on the transfer thread.
struct Transfer {
  CURL* easy = nullptr;
  std::string url;
  std::shared_ptr<BodySink> sink;
  bool only_success_body = false;
  Client::Done done;
  std::shared_ptr<Client> client;  // keeps the connection cache alive until `done`
  char error_buffer[CURL_ERROR_SIZE] = {};
  bool began = false;
  bool refused_status = false;
  bool sink_failed = false;
  // Set when receiving failed outside the sink (out of memory); wins over its error.
  // A fixed text: setting it must not allocate.
  const char* receive_failure = nullptr;
  // The silence watch: body bytes counted so far and when the count last grew.
  std::chrono::milliseconds stall_timeout{0};
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_received;
  bool stalled = false;
};

// Every client's transfer loop while the process lives. The TLS library frees its state in
// an exit handler of its own, and a transfer thread still using that state then crashes
// the process; so, as the process exits, every transfer thread is stopped first and no
// later curl call is made.
struct LiveLoops {
  struct Entry {
    std::weak_ptr<Client::Loop> loop;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Entry> loops;  // guarded by mutex
  bool leaving = false;      // guarded by mutex
};

LiveLoops& live_loops() {
  static auto* live = new LiveLoops();  // never destroyed: the exit handler uses it
  return *live;
}

struct Client::Loop {
  ClientOptions options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable ended_changed;
  std::deque<std::unique_ptr<Transfer>> incoming;  // guarded by mutex
  bool stopping = false;                           // guarded by mutex
  bool ended = false;  // guarded by mutex: the transfer thread makes no more curl calls

  // Owned by the transfer thread.
  std::map<CURL*, std::unique_ptr<Transfer>> running;

  ~Loop() {
    LiveLoops& live = live_loops();
    std::lock_guard lock(live.mutex);
    std::erase_if(live.loops, [](const LiveLoops::Entry& entry) { return entry.loop.expired(); });
    // Once the process is leaving, the TLS library may be gone: what is left stays.
    if (live.leaving) return;
    if (multi) curl_multi_cleanup(multi);
    if (share) curl_share_cleanup(share);
  }

  // From any thread, any number of times: the transfer thread ends at its next turn.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
  }

  void wait_until_ended() {
    std::unique_lock lock(mutex);
    ended_changed.wait(lock, [this] { return ended; });
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Nothing may be thrown back through libcurl: a failure here fails this transfer
    // only, and the client goes on serving the others.
    try {
      return take_body(transfer, data, size * count);
    } catch (const std::bad_alloc&) {
      transfer->receive_failure = "out of memory while receiving the body";
    } catch (...) {
      transfer->receive_failure = "receiving the body failed";
    }
    transfer->sink_failed = true;
    return 0;
  }

  static size_t take_body(Transfer* transfer, char* data, size_t length) {
    if (!transfer->began) {
      transfer->began = true;
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      if (transfer->only_success_body && !is_success(status)) {
        transfer->refused_status = true;
        return 0;  // stops the transfer without reading the body
      }
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      transfer->sink->begin(announced >= 0 ? std::optional<std::size_t>(announced) : std::nullopt);
    }
    if (!transfer->sink->write({reinterpret_cast<const unsigned char*>(data), length})) {
      transfer->sink_failed = true;
      return 0;
    }
    return length;
  }

  // The silence watch: a transfer fails once nothing has arrived for the stall time,
  // measured from the last byte received (or from its start), not as an average rate.
  static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer->received) {
      transfer->received = received;
      transfer->last_received = now;
      return 0;
    }
    if (now - transfer->last_received < transfer->stall_timeout) return 0;
    transfer->stalled = true;
    return 1;  // aborts the transfer
  }

  // Takes `transfer` unless it throws.
  void add(std::unique_ptr<Transfer>& transfer) {
    CURL* easy = curl_easy_init();
    if (!easy) {
      TransferOutcome outcome;
      outcome.error = "request for " + transfer->url + " failed: out of memory";
      finish_outside(std::move(transfer), std::move(outcome));
      return;
    }
    transfer->easy = easy;
    transfer->stall_timeout = options.stall_timeout;
    transfer->last_received = std::chrono::steady_clock::now();
    curl_easy_setopt(easy, CURLOPT_URL, browser_url(transfer->url).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS: an answer to an https address must not arrive in clear.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.test_trust_anchors_file.empty())
      curl_easy_setopt(easy, CURLOPT_CAINFO, options.test_trust_anchors_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Loop::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A transfer ended during its name lookup (by the connection time-out, or by the exit's
    // stop) leaves the resolver thread to finish alone instead of joining it: an unanswered
    // lookup would otherwise hold this thread, every other transfer and the exit for as long
    // as the system's resolver tries (about a minute). The thread touches only its own data.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Loop::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      TransferOutcome outcome;
      outcome.error = "request for " + transfer->url + " failed: could not start the transfer";
      curl_easy_cleanup(easy);
      transfer->easy = nullptr;
      finish_outside(std::move(transfer), std::move(outcome));
      return;
    }
    running.emplace(easy, std::move(transfer));
  }

  // Nothing may escape the transfer thread: a transfer that cannot be started for
  // want of memory fails on its own, and the client serves the others.
  void add_or_fail(std::unique_ptr<Transfer> transfer) {
    try {
      add(transfer);
    } catch (const std::bad_alloc&) {
      if (!transfer) return;
      if (transfer->easy) {
        curl_multi_remove_handle(multi, transfer->easy);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
      }
      TransferOutcome outcome;
      outcome.error = std::string(kOutOfMemory);  // short enough to need no allocation
      finish_outside(std::move(transfer), std::move(outcome));
    }
  }

  // Runs `done` and then lets go of the transfer (and of the client it held).
  static void finish_outside(std::unique_ptr<Transfer> transfer, TransferOutcome outcome) {
    Client::Done done = std::move(transfer->done);
    std::shared_ptr<Client> client = std::move(transfer->client);
    transfer.reset();
    try {
      done(std::move(outcome));
    } catch (...) {
      // `done` reports its own failures; nothing may escape onto the transfer thread.
    }
    // `client` may be the last reference: it goes here, on the transfer thread.
  }

  void complete(CURL* easy, CURLcode code) {
    auto found = running.find(easy);
    if (found == running.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi, easy);

    TransferOutcome outcome;
    // Every transfer must reach `done`, even when its outcome cannot be described.
    try {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.status);
      const char* content_type = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        outcome.content_type = content_type;
      const bool refused =
          transfer->only_success_body && outcome.status != 0 && !is_success(outcome.status);
      if (code != CURLE_OK && !(refused && code == CURLE_WRITE_ERROR && !transfer->sink_failed)) {
        std::string detail;
        if (transfer->receive_failure) {
          detail = transfer->receive_failure;
        } else if (transfer->sink_failed) {
          detail = transfer->sink->error();
        } else if (transfer->stalled) {
          detail = "nothing received for " + duration_words(options.stall_timeout);
        } else {
          detail = curl_easy_strerror(code);
          if (transfer->error_buffer[0] != '\0')
            detail += std::string(": ") + transfer->error_buffer;
        }
        outcome.error = "request for " + transfer->url + " failed: " + detail;
      }
    } catch (const std::bad_alloc&) {
      outcome.content_type.reset();
      outcome.error = std::string(kOutOfMemory);  // short enough to need no allocation
    }
    curl_easy_cleanup(easy);
    transfer->easy = nullptr;
    finish_outside(std::move(transfer), std::move(outcome));
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        fresh.swap(incoming);
      }
      for (auto& transfer : fresh) add_or_fail(std::move(transfer));

      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) complete(message->easy_handle, message->data.result);
      }
      // Wakes for socket activity, for new transfers or for a stop.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Reached when the client is gone, so no transfer holds it any more and whatever is left
    // was never started; or when the process is leaving, and its transfers end unanswered.
    for (auto& [easy, transfer] : running) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    running.clear();
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    ended_changed.notify_all();
  }
};

namespace {

void stop_every_transfer_thread() {
  std::vector<std::shared_ptr<Client::Loop>> loops;
  {
    LiveLoops& live = live_loops();
    std::lock_guard lock(live.mutex);
    live.leaving = true;
    for (const LiveLoops::Entry& entry : live.loops) {
      // A transfer thread that calls exit() itself cannot be waited for.
      if (entry.thread == std::this_thread::get_id()) continue;
      if (auto held = entry.loop.lock()) loops.push_back(std::move(held));
    }
  }
  // Outside the lock: a transfer thread may let go of the last client, whose loop then
  // takes the lock as it goes.
  for (const auto& loop : loops) loop->stop();
  for (const auto& loop : loops) loop->wait_until_ended();
}

}  // namespace

Client::Client(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  init_curl_once();
  auto loop = std::make_shared<Loop>();
  loop->options = std::move(options);
  loop->multi = curl_multi_init();
  loop->share = curl_share_init();
  if (!loop->multi || !loop->share) return make_error("failed to set up the HTTP client");
  // TLS sessions are reused across the call's connections; everything runs on the
  // transfer thread, so the share needs no locks.
  curl_share_setopt(loop->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(loop->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_multi_setopt(loop->multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  LiveLoops& live = live_loops();
  std::lock_guard lock(live.mutex);
  if (live.leaving) return make_error("the HTTP client cannot start: the application is closing");
  try {
    live.loops.reserve(live.loops.size() + 1);
    loop->thread = std::thread([loop] { loop->run(); });
    live.loops.push_back({loop, loop->thread.get_id()});
  } catch (const std::exception& error) {
    return make_error(std::string("failed to start the HTTP client: ") + error.what());
  }
  return std::shared_ptr<Client>(new Client(std::move(loop)));
}

Client::~Client() {
  loop_->stop();
  // The last transfer's completion may drop the last reference on the transfer thread
  // itself; the thread then ends by itself, holding the loop until it does.
  if (loop_->thread.get_id() == std::this_thread::get_id())
    loop_->thread.detach();
  else
    loop_->thread.join();
}

void Client::start(std::string url, std::shared_ptr<BodySink> sink, bool only_success_body,
                   Done done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->url = std::move(url);
  transfer->sink = std::move(sink);
  transfer->only_success_body = only_success_body;
  transfer->done = std::move(done);
  transfer->client = shared_from_this();
  {
    std::lock_guard lock(loop_->mutex);
    loop_->incoming.push_back(std::move(transfer));
  }
  curl_multi_wakeup(loop_->multi);
}

Result<Response> Client::get(const std::string& url, std::size_t max_body) {
  auto body = std::make_shared<MemoryBody>(max_body);
  std::promise<TransferOutcome> promise;
  std::future<TransferOutcome> future = promise.get_future();
  start(url, body, false,
        [&promise](TransferOutcome outcome) { promise.set_value(std::move(outcome)); });
  TransferOutcome outcome = future.get();
  if (outcome.error) return make_error(std::move(*outcome.error));
  Response response;
  response.status = outcome.status;
  response.content_type = std::move(outcome.content_type);
  response.body = std::move(body->bytes());
  return response;
}

std::string browser_url(std::string_view url) {
  const auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && blank_or_control(url.front())) url.remove_prefix(1);
  while (!url.empty() && blank_or_control(url.back())) url.remove_suffix(1);
  std::string text;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);

  // Scheme and authority stay as they are; encoding starts where the path does.
  std::size_t start = 0;
  if (const std::size_t scheme = text.find("://"); scheme != std::string::npos) {
    start = text.find_first_of("/?#\\", scheme + 3);
    if (start == std::string::npos) return text;
  }
  std::string out = text.substr(0, start);
  Section section = Section::path;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '?' && section == Section::path) {
      section = Section::query;
    } else if (c == '#' && section != Section::fragment) {
      section = Section::fragment;
    } else if (must_encode(static_cast<unsigned char>(c), section)) {
      append_percent_encoded(out, static_cast<unsigned char>(c));
      continue;
    }
    out += c;
  }
  return out;
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  const std::string requested = browser_url(url);
  return requested.size() >= kScheme.size() &&
         text::equals_ignoring_ascii_case(std::string_view(requested).substr(0, kScheme.size()),
                                          kScheme);
}

std::string reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

}  // namespace velnora::http
