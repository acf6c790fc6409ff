// velnora-devtool call DIR COMMAND JSON: runs one page command through the
// command handler, with DIR standing for the executable's folder (config.json is
// read, created and changed there). Prints the answer as compact JSON, or "ERR "
// and the rejection text; events go to standard error.
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "installer_context/installer_context.hpp"
#include "json/json.hpp"
#include "lib/invoke_handler.hpp"
#include "runtime/task_runtime.hpp"
#include "verb.hpp"

namespace velnora::devtool {
namespace {

class PrintingSink : public EventSink {
 public:
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::cerr << "EVENT " << event << ' ' << json::write_compact(payload) << '\n';
  }
};

int call(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: velnora-devtool call DIR COMMAND JSON\n";
    return 2;
  }
  auto arguments = json::parse(args[2]);
  if (!arguments) {
    std::cerr << "ERR arguments are not JSON: " << arguments.message() << '\n';
    return 2;
  }
  auto location = ConfigLocation::in_folder(args[0]);
  auto settings = Settings::load_or_create(location);
  if (!settings) {
    std::cout << "ERR " << settings.message() << '\n';
    return 1;
  }

  TaskRuntime runtime;
  std::promise<std::pair<bool, std::string>> answered;
  Invocation invocation;
  invocation.command = args[1];
  invocation.arguments = std::move(arguments).value();
  invocation.responder = std::make_shared<Responder>(
      [&](json::OrderedValue value) {
        answered.set_value({true, json::write_compact(value)});
      },
      [&](std::string error) {
        answered.set_value({false, std::move(error)});
      });
  invocation.state = std::make_shared<InstallerContext>(std::move(settings).value(), location);
  invocation.app = std::make_shared<PrintingSink>();
  invocation.runtime = &runtime;
  if (invoke_handler(std::move(invocation)) == HandlerResult::declined) {
    std::cout << "ERR command " << args[1] << " not found\n";
    return 1;
  }
  auto [ok, text] = answered.get_future().get();
  std::cout << (ok ? "" : "ERR ") << text << '\n';
  return ok ? 0 : 1;
}

}  // namespace

VELNORA_DEVTOOL_VERB(call, "call", "DIR COMMAND JSON", call);

}  // namespace velnora::devtool
