#include "shell/event_hub.hpp"

#include <algorithm>
#include <cstdio>

#include "common/contain.hpp"

namespace velnora::shell {

std::uint32_t EventHub::listen(std::string event, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = ++next_id_;
  listeners_.push_back({std::move(event), id, handler});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == event_id && l.event == event; });
}

void EventHub::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

std::size_t EventHub::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventHub::emit(std::string_view event, const json::OrderedValue& payload) {
  // Sending is the sender's last step and its result is ignored: an event that cannot be
  // built or handed on (no memory, say) is dropped, and the sender goes on.
  contain(
      [&] {
        std::vector<std::pair<std::uint32_t, std::string>> calls;
        {
          std::lock_guard lock(mutex_);
          for (const Listener& l : listeners_) {
            if (l.event != event) continue;
            json::OrderedValue message = json::OrderedValue::object();
            message["event"] = l.event;
            message["payload"] = payload;
            message["id"] = l.id;
            calls.emplace_back(l.handler, json_text(message));
          }
        }
        // Delivered outside the lock: a delivery may run page code that subscribes again.
        for (auto& [handler, text] : calls) deliver_(handler, std::move(text));
      },
      [&](const std::string& why) {
        std::fprintf(stderr, "velnora: the event %.*s was dropped: %s\n",
                     static_cast<int>(event.size()), event.data(), why.c_str());
      });
}

bool EventHub::valid_name(std::string_view event) {
  return !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

}  // namespace velnora::shell
