#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "installer_context/installer_context.hpp"
#include "lib/invoke_handler.hpp"
#include "library_fixture.hpp"
#include "runtime/task_runtime.hpp"

namespace velnora::testing {

// The one answer of a call: a value, or the rejection text.
struct Answer {
  bool resolved = false;
  json::OrderedValue value;
  std::string error;
};

class NullSink : public EventSink {
 public:
  void emit(std::string_view, const json::OrderedValue&) override {}
};

// Calls commands the way the shell does, against a library in a temporary folder.
class Caller {
 public:
  explicit Caller(const TempFolder& folder) : Caller(folder.location()) {}
  // With config.json in the folder that `location` names.
  explicit Caller(const ConfigLocation& location)
      : state(std::make_shared<InstallerContext>(Settings::load_or_create(location).value(),
                                                 location)) {}

  // Starts a call; the future holds its answer.
  std::future<Answer> start(const std::string& command, json::Value arguments,
                            HandlerResult* result = nullptr) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invocation invocation;
    invocation.command = command;
    invocation.arguments = std::move(arguments);
    invocation.responder = std::make_shared<Responder>(
        [promise](json::OrderedValue value) {
          promise->set_value({true, std::move(value), {}});
        },
        [promise](std::string error) {
          promise->set_value({false, nullptr, std::move(error)});
        });
    invocation.state = state;
    invocation.app = app;
    invocation.runtime = &runtime;
    HandlerResult handled = invoke_handler(std::move(invocation));
    if (result) *result = handled;
    return future;
  }

  // Calls and waits for the answer; a call left unanswered fails the test.
  Answer call(const std::string& command, json::Value arguments = json::Value::object()) {
    auto future = start(command, std::move(arguments));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << command << " was never answered";
      return {false, nullptr, "<no answer>"};
    }
    return future.get();
  }

  std::shared_ptr<InstallerContext> state;
  std::shared_ptr<EventSink> app = std::make_shared<NullSink>();
  TaskRuntime runtime;
};

}  // namespace velnora::testing
