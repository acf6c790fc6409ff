#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/contain.hpp"
#include "events/event_sink.hpp"
#include "json/json.hpp"

namespace velnora {

class InstallerContext;
class TaskRuntime;

// The answering end of one call from the page. It answers at most once: later
// answers are ignored, so a call can never be resolved and rejected both. It never
// throws: an answer that cannot be delivered (no memory for its text, say) rejects
// the call instead, and a rejection that cannot is written to standard error.
class Responder {
 public:
  using ResolveFn = std::function<void(json::OrderedValue)>;
  using RejectFn = std::function<void(std::string)>;

  Responder(ResolveFn resolve, RejectFn reject)
      : resolve_(std::move(resolve)), reject_(std::move(reject)) {}

  void resolve(json::OrderedValue value) noexcept {
    if (answered_.exchange(true)) return;
    contain([&] { resolve_(std::move(value)); },
            [&](const std::string& why) { reject_("the answer could not be delivered: " + why); });
  }
  void reject(std::string message) noexcept {
    if (answered_.exchange(true)) return;
    contain_logged("answering a call", [&] { reject_(std::move(message)); });
  }
  bool answered() const { return answered_.load(); }

 private:
  ResolveFn resolve_;
  RejectFn reject_;
  std::atomic<bool> answered_{false};
};

// What the shell hands the command handler for one call of the page.
struct Invocation {
  std::string command;
  // The call's arguments as read from the page; normally an object.
  json::Value arguments;
  // True when the page sent raw bytes instead of JSON: every argument read fails.
  bool arguments_are_raw = false;
  std::shared_ptr<Responder> responder;

  // Supplied by the shell, never by the page.
  std::shared_ptr<InstallerContext> state;  // the managed state; null when not managed
  std::shared_ptr<EventSink> app;           // sends events to every page
  TaskRuntime* runtime = nullptr;           // runs task commands
};

enum class HandlerResult { handled, declined };

}  // namespace velnora
