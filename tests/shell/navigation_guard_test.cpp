#include "shell/navigation_guard.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace velnora::shell;

TEST(NavigationGestures, OnlyAUserActionHandsTheAddressOnAndOnlyOnce) {
  NavigationGestures gestures;
  gestures.requested("https://example.com/clicked", true);
  gestures.requested("https://unreachable.example/", false);
  EXPECT_TRUE(gestures.take_user_action("https://example.com/clicked"));
  // The refusal of the same load may be seen twice (its answer, then its failed load).
  EXPECT_FALSE(gestures.take_user_action("https://example.com/clicked"));
  EXPECT_FALSE(gestures.take_user_action("https://unreachable.example/"));
  EXPECT_FALSE(gestures.take_user_action("https://never.requested/"));
}

TEST(NavigationGestures, TheLatestRequestForAnAddressDecides) {
  NavigationGestures gestures;
  // A frame's link the user clicked, then a script sending the window to the same address.
  gestures.requested("https://example.com/", true);
  gestures.requested("https://example.com/", false);
  EXPECT_FALSE(gestures.take_user_action("https://example.com/"));

  gestures.requested("https://example.com/", false);
  gestures.requested("https://example.com/", true);
  EXPECT_TRUE(gestures.take_user_action("https://example.com/"));
}

TEST(NavigationGestures, KeepsOnlyTheLatestRequests) {
  NavigationGestures gestures;
  gestures.requested("https://example.com/first", true);
  for (std::size_t i = 0; i < NavigationGestures::kKept - 1; ++i)
    gestures.requested("https://frame.example/" + std::to_string(i), false);
  gestures.requested("https://example.com/last", true);
  EXPECT_FALSE(gestures.take_user_action("https://example.com/first"));
  EXPECT_TRUE(gestures.take_user_action("https://example.com/last"));
}
