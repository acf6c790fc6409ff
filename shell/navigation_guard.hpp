#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace velnora::shell {

// The window never leaves the application's page; an address it refuses goes to the URL
// opener only when a user action (a click, a key) asked for it. The web view tells whether a
// navigation came from a user action when it is asked for, but only later (when its answer
// arrives, or its load fails) whether it was the window's own document that was to change;
// this remembers the first until the second is known.
class NavigationGestures {
 public:
  // A navigation of the page or of one of its frames away from the application's origin.
  // A later request for the same address replaces what an earlier one left.
  void requested(std::string url, bool user_action);

  // The window refused to show `url`: whether a user action asked for it. Answers true at most
  // once per request, so one click opens the address once.
  bool take_user_action(std::string_view url);

  // Frames navigate without the window ever refusing them: only the latest requests are kept.
  static constexpr std::size_t kKept = 32;

 private:
  std::deque<std::pair<std::string, bool>> recent_;
};

}  // namespace velnora::shell
