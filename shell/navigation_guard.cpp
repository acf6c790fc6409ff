/*
 * Pairs each requested address with its user-action flag until a refusal takes the entry out
 * again, at most one entry per address.
 */
#include "shell/navigation_guard.hpp"

#include <algorithm>

namespace velnora::shell {

void NavigationGestures::requested(std::string url, bool user_action) {
  std::erase_if(recent_, [&](const auto& entry) { return entry.first == url; });
  recent_.emplace_back(std::move(url), user_action);
  // The oldest request goes first; if refused later, it counts as no user action.
  if (recent_.size() > kKept) recent_.pop_front();
}

bool NavigationGestures::take_user_action(std::string_view url) {
  auto it = std::find_if(recent_.begin(), recent_.end(),
                         [&](const auto& entry) { return entry.first == url; });
  if (it == recent_.end()) return false;
  const bool user_action = it->second;
  recent_.erase(it);
  return user_action;
}

}  // namespace velnora::shell
