#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "json/json.hpp"

namespace velnora::shell {

// Compact JSON for the page; text that is not UTF-8 gets U+FFFD instead of failing.
template <class J>
std::string json_text(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Hands one page callback its argument (compact JSON). Safe from any thread: the backend
// moves the call onto the thread that owns the web view.
using CallbackDelivery = std::function<void(std::uint32_t callback, std::string json)>;

// The page's event subscriptions. Every emission reaches each listener of its name, in the
// order the listeners subscribed; a new document drops them all.
class EventHub : public EventSink {
 public:
  explicit EventHub(CallbackDelivery deliver) : deliver_(std::move(deliver)) {}

  // Answers the subscription's event id.
  std::uint32_t listen(std::string event, std::uint32_t handler);
  void unlisten(std::string_view event, std::uint32_t event_id);
  void clear();
  std::size_t listener_count() const;

  // Never throws: an event that cannot be sent is dropped with a line on standard error.
  void emit(std::string_view event, const json::OrderedValue& payload) override;

  // Event names are letters, digits and "-", "/", ":", "_".
  static bool valid_name(std::string_view event);

 private:
  struct Listener {
    std::string event;
    std::uint32_t id;
    std::uint32_t handler;
  };
  CallbackDelivery deliver_;
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::uint32_t next_id_ = 0;
};

}  // namespace velnora::shell
