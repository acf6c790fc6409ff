#include "maker_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace velnora::maker {

Answer Answer::text(int status, std::string body, std::string content_type) {
  Answer answer;
  answer.status = status;
  answer.body = std::make_shared<const std::string>(std::move(body));
  answer.content_type = std::move(content_type);
  return answer;
}

Answer Answer::bytes(std::string body) {
  Answer answer;
  answer.body = std::make_shared<const std::string>(std::move(body));
  answer.content_type = "application/zip";
  return answer;
}

// Keeps only the path. respond() opens the file anew for each request, so the file must still
// exist then; if it can't be opened the answer is a 500.
Answer Answer::from_file(std::filesystem::path file) {
  Answer answer;
  answer.file = std::move(file);
  answer.content_type = "application/zip";
  return answer;
}

// The cleared content type makes respond() set the body directly, without a Content-Type header.
Answer Answer::redirect(int status, std::string location) {
  Answer answer;
  answer.status = status;
  answer.location = std::move(location);
  answer.content_type.clear();
  return answer;
}

// ordered_json writes the keys in the order they are set here; plain json would sort them.
std::string ProductInfo::to_json() const {
  nlohmann::ordered_json value;
  value["message"] = message;
  value["urls"] = urls;
  value["file_name"] = file_name;
  value["product_name"] = product_name;
  value["product_key"] = product_key;
  value["download_count"] = download_count;
  value["tag"] = tag;
  value["specs"] = specs;
  value["description"] = description;
  value["release_date"] = release_date;
  return value.dump();
}

// Handlers, content providers and threads hold its address, so it lives on the heap behind state_
// and must outlast them, which stop() ensures by joining. The mutex guards the members declared
// after it.
struct MakerService::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  // Lets start() leave its waiting loop when listening fails at once and the server never reports
  // that it runs.
  std::atomic<bool> listener_ended{false};
  int port = 0;

  int silent_socket = -1;
  int silent_port = 0;
  std::thread silent_listener;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Answer> routes;
  std::map<std::string, Answer> offers;
  // std::less<> lets hits() look up a string_view without building a string.
  std::map<std::string, std::size_t, std::less<>> hits;
  std::size_t at_once = 0;
  std::size_t most_at_once = 0;
  Fallback fallback;
  std::string allowed_origin;

  // Takes the mutex itself, so it must not be called with the mutex held. The header is sent only
  // when the request's Origin equals the allowed one exactly.
  void add_cors(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    if (!allowed_origin.empty() && request.get_header_value("Origin") == allowed_origin) {
      response.set_header("Access-Control-Allow-Origin", allowed_origin);
      response.set_header("Vary", "Origin");
    }
  }

  // Counts one request as being answered until its last bytes are sent (or it goes):
  // ended just before they go out, so a client that has read a whole answer never
  // finds it still counted.
  struct Answering {
    explicit Answering(State& state) : state(state) {
      std::lock_guard lock(state.mutex);
      state.most_at_once = std::max(state.most_at_once, ++state.at_once);
    }
    ~Answering() { end(); }
    // Runs once at the last bytes and again from the destructor; the flag keeps the count from
    // falling twice.
    void end() {
      std::lock_guard lock(state.mutex);
      if (!ended) --state.at_once;
      ended = true;
    }
    State& state;
    bool ended = false;
  };

  // Waits `pause` unless the service stops first; false when it stops.
  bool pause_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a stop gives true and is negated to false. With a
    // pause of zero this is only a check of the flag.
    return !stopped.wait_for(lock, pause, [&] { return stopping; });
  }

  void respond(const Answer& answer, httplib::Response& response,
               std::shared_ptr<Answering> answering) {
    response.status = answer.status;
    if (answer.location) response.set_header("Location", *answer.location);
    if (answer.close_connection) response.set_header("Connection", "close");
    // The first matching mode wins: an endless answer ignores trickle_every, stall_after and file.
    // Each provider captures `answering`, so the request stays counted while httplib keeps the
    // provider.
    if (answer.endless) {
      auto body = answer.body;
      response.set_chunked_content_provider(
          answer.content_type, [this, body, answering](size_t, httplib::DataSink& sink) {
            // An empty body would loop without ever sending anything, so it ends the transfer;
            // returning false makes httplib give the connection up.
            if (body->empty() || !pause_unless_stopping(std::chrono::milliseconds(0))) return false;
            return sink.write(body->data(), body->size());
          });
      return;
    }
    if (answer.trickle_every) {
      auto body = answer.body;
      const auto every = *answer.trickle_every;
      response.set_content_provider(
          body->size(), answer.content_type,
          [this, body, every, answering](size_t offset, size_t, httplib::DataSink& sink) {
            // The first byte goes out at once and each later one after a pause: 10 bytes at 100 ms
            // take about 900 ms.
            if (offset > 0 && !pause_unless_stopping(every)) return false;
            return sink.write(body->data() + offset, 1);
          });
      return;
    }
    if (answer.stall_after) {
      auto body = answer.body;
      // With a body of 1000 bytes and stall_after 10, the client is told 1000, gets 10, and then
      // waits until stop(). A value at or above the body's size sends the whole body without
      // stalling.
      const std::size_t first = std::min(*answer.stall_after, body->size());
      response.set_content_provider(
          body->size(), answer.content_type,
          [this, body, first, answering](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < first) return sink.write(body->data() + offset, first - offset);
            std::unique_lock lock(mutex);
            // Blocks one of the server's worker threads for as long as the service runs.
            stopped.wait(lock, [&] { return stopping; });
            return false;
          });
      return;
    }
    if (!answer.file.empty()) {
      const int fd = ::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        response.status = 500;
        return;
      }
      const off_t size = ::lseek(fd, 0, SEEK_END);
      response.set_content_provider(
          static_cast<size_t>(size), answer.content_type,
          [fd, answering](size_t offset, size_t length, httplib::DataSink& sink) {
            // `length` is what remains, so a file of 2.5 MiB goes out in pieces of at most 1 MiB,
            // and only the last read can equal it. pread takes its own offset and ignores the
            // position lseek left at the end.
            std::vector<char> chunk(std::min<size_t>(length, 1 << 20));
            const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
            // Also reached if the file shrank after its size was announced; the transfer is then
            // cut short.
            if (got <= 0) return false;
            if (static_cast<size_t>(got) == length) answering->end();
            return sink.write(chunk.data(), static_cast<size_t>(got));
          },
          [fd](bool) { ::close(fd); });
      return;
    }
    if (answer.content_type.empty()) {
      response.body = *answer.body;
    } else if (answer.body->empty()) {
      // An empty body has no last piece at which to call end(), so the count falls when respond()
      // returns.
      response.set_content(*answer.body, answer.content_type);
    } else {
      auto body = answer.body;
      response.set_content_provider(
          body->size(), answer.content_type,
          [body, answering](size_t offset, size_t length, httplib::DataSink& sink) {
            length = std::min(length, body->size() - offset);
            if (offset + length == body->size()) answering->end();
            return sink.write(body->data() + offset, length);
          });
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    auto answering = std::make_shared<Answering>(*this);
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex);
      ++hits[request.path];
      // This path is looked up only in `offers`, so an answer put() at "/info" is not used. An
      // unknown key goes on to the fallback.
      if (request.path == "/info") {
        auto found = offers.find(request.get_param_value("productKey"));
        if (found != offers.end()) answer = found->second;
      } else if (auto found = routes.find(request.path); found != routes.end()) {
        // The copy shares the body, so put() can replace the route while this answer is still
        // being sent.
        answer = found->second;
      }
    }
    if (!answer) {
      Fallback fallback_copy;
      {
        std::lock_guard lock(mutex);
        // Copied so that it runs without the mutex: a slow fallback holds up no other request, and
        // it may call the service's own methods.
        fallback_copy = fallback;
      }
      if (fallback_copy) answer = fallback_copy(request.path);
    }
    if (!answer) answer = Answer::text(404, "not found", "text/plain");
    add_cors(request, response);
    respond(*answer, response, std::move(answering));
  }

  Status start_silent_listener() {
    silent_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (silent_socket < 0) return make_error("cannot open a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname below reads back which port it was.
    address.sin_port = 0;
    if (::bind(silent_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(silent_socket, 16) != 0)
      return make_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(silent_socket, reinterpret_cast<sockaddr*>(&address), &length);
    silent_port = ntohs(address.sin_port);
    silent_listener = std::thread([this] {
      // Connections are kept open here, unread and unanswered, until the service stops.
      std::vector<int> accepted;
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (stopping) break;
        }
        pollfd waiting{silent_socket, POLLIN, 0};
        // The 100 ms limit bounds how long the loop takes to notice `stopping` when nobody
        // connects.
        if (::poll(&waiting, 1, 100) > 0) {
          const int connection = ::accept4(silent_socket, nullptr, nullptr, SOCK_CLOEXEC);
          if (connection >= 0) accepted.push_back(connection);
        }
      }
      for (int connection : accepted) ::close(connection);
    });
    return {};
  }
};

MakerService::MakerService() : state_(std::make_unique<State>()) {}

Result<std::unique_ptr<MakerService>> MakerService::start(const TestAuthority& authority,
                                                          int port) {
  std::unique_ptr<MakerService> service(new MakerService());
  State& state = *service->state_;
  state.server =
      std::make_unique<httplib::SSLServer>(authority.cert_file.c_str(), authority.key_file.c_str());
  // Returning early here or below destroys `service`, whose destructor calls stop(); stop()
  // therefore copes with a service that is only partly started.
  if (!state.server->is_valid()) return make_error("the maker service cannot load its certificate");
  // Enough workers for every part of a large product plus stalled transfers.
  state.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  state.server->set_keep_alive_max_count(1000);
  // Sends small writes at once, such as the single bytes of a trickled answer.
  state.server->set_tcp_nodelay(true);
  // Not the library's default SO_REUSEPORT: a second service on a fixed port must fail to
  // bind, not share the port with the first and answer half of its requests.
  state.server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  state.server->Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  });
  // Answers CORS preflight requests, which don't pass through handle() and so are not counted as
  // hits.
  state.server->Options(".*",
                        [&state](const httplib::Request& request, httplib::Response& response) {
                          state.add_cors(request, response);
                          response.set_header("Access-Control-Allow-Methods", "GET");
                          response.status = 204;
                        });
  if (port == 0) {
    state.port = state.server->bind_to_any_port("127.0.0.1");
  } else if (state.server->bind_to_port("127.0.0.1", port)) {
    state.port = port;
  }
  // Covers both ways to fail: bind_to_any_port returns a negative number, and a failed
  // bind_to_port leaves the initial 0.
  if (state.port <= 0)
    return make_error(port == 0 ? "the maker service cannot bind 127.0.0.1"
                                : "the maker service cannot bind 127.0.0.1:" +
                                      std::to_string(port) + " (is it in use?)");
  state.listener = std::thread([&state] {
    state.server->listen_after_bind();
    state.listener_ended = true;
  });
  // A stop() before the listener runs would be lost and leave it serving forever, so the
  // service counts as started only once it listens.
  while (!state.server->is_running() && !state.listener_ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (auto silent = state.start_silent_listener(); !silent) {
    service->stop();
    return silent.error();
  }
  return service;
}

MakerService::~MakerService() { stop(); }

// The order matters: the flag and notify_all release stalled and trickling workers, which joining
// the listener would otherwise wait for without end. A repeated call finds nothing joinable and
// the socket already -1.
void MakerService::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopped.notify_all();
  if (state_->server) state_->server->stop();
  if (state_->listener.joinable()) state_->listener.join();
  if (state_->silent_listener.joinable()) state_->silent_listener.join();
  // Closed only after its thread has ended, so that poll and accept4 can't run on a closed or
  // reused descriptor.
  if (state_->silent_socket >= 0) {
    ::close(state_->silent_socket);
    state_->silent_socket = -1;
  }
}

int MakerService::port() const { return state_->port; }
int MakerService::silent_port() const { return state_->silent_port; }

// Uses the port really bound, so it also works after start() with port 0. `path` must begin with a
// slash, as in "/products".
std::string MakerService::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

void MakerService::put(std::string path, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes.insert_or_assign(std::move(path), std::move(answer));
}

void MakerService::offer(std::string product_key, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->offers.insert_or_assign(std::move(product_key), std::move(answer));
}

// Replaces info.urls: key "a" with two parts gives /parts/a/1.zip and /parts/a/2.zip. The parts
// are put before the information is offered, so a client that reads it finds them. Offering a key
// again with fewer parts leaves the surplus old routes in place.
ProductInfo MakerService::offer_product(ProductInfo info, std::vector<Answer> parts) {
  info.urls.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string path = "/parts/" + info.product_key + "/" + std::to_string(i + 1) + ".zip";
    info.urls.push_back(url(path));
    put(path, std::move(parts[i]));
  }
  offer(info.product_key, Answer::text(200, info.to_json(), "application/json"));
  return info;
}

// The peak since the service started; nothing resets it.
std::size_t MakerService::most_at_once() const {
  std::lock_guard lock(state_->mutex);
  return state_->most_at_once;
}

void MakerService::set_fallback(Fallback fallback) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(fallback);
}

void MakerService::allow_origin(std::string origin) {
  std::lock_guard lock(state_->mutex);
  state_->allowed_origin = std::move(origin);
}

// Counted when a request arrives, so unfinished transfers and 404 answers are included.
std::size_t MakerService::hits(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->hits.find(path);
  return found == state_->hits.end() ? 0 : found->second;
}

}  // namespace velnora::maker
