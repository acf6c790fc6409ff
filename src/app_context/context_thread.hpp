#pragma once

#include <cstddef>
#include <functional>

#include "app_context/app_context.hpp"

namespace velnora::app {

// The context is built on a thread of its own with this stack.
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Ends the process with
// exit code 101 and a message on standard error when the thread cannot be started
// ("unable to create thread with 8MiB stack: ...") or `build` fails inside it.
AppContext build_on_context_thread(const std::function<Result<AppContext>()>& build);

}  // namespace velnora::app
