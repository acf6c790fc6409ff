#pragma once

#include <string_view>

#include "json/json.hpp"

namespace velnora {

// Where the installer core sends events for the page. The shell delivers them to
// every listener; tests record them. Sending never fails as far as callers know.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::OrderedValue& payload) = 0;
};

}  // namespace velnora
