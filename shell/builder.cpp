/*
 * Collects what the shell is started with, beginning with a setup hook that does nothing and a
 * handler that declines, so both can be called even when never set.
 */
#include "shell/shell.hpp"

namespace velnora::shell {

Builder::Builder()
    : setup_([] { return Status(); }),
      handler_([](Invocation) { return HandlerResult::declined; }),
      state_(std::make_shared<StateStore>()) {}

Builder& Builder::plugin(Plugin plugin) {
  // A replaced plug-in loses its place: the new one goes to the end.
  std::erase_if(plugins_, [&](const Plugin& existing) { return existing.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

}  // namespace velnora::shell
