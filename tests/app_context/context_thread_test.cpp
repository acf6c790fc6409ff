/*
 * Checks that build_on_context_thread runs its callable on another thread with at least
 * kContextThreadStack of stack and returns the context built there, and that an error or exception
 * inside ends the process.
 */
#include "app_context/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

using namespace velnora;
using namespace velnora::app;

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  pthread_t builder_thread{};
  AppContext context = build_on_context_thread([&]() -> Result<AppContext> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    builder_thread = pthread_self();
    return build_app_context();
  });
  EXPECT_GE(stack, kContextThreadStack);
  EXPECT_FALSE(pthread_equal(builder_thread, pthread_self()));
  EXPECT_EQ(context.config.product_name, "Velnora Installer");
}

// EXPECT_EXIT runs each call in a child process, so the test itself survives. The first pattern is
// anchored at both ends: the error's own text, "bad", must not reach standard error.
TEST(ContextThreadDeathTest, FailureInsideTheThreadEndsTheProcessWith101) {
  EXPECT_EXIT(build_on_context_thread([]() -> Result<AppContext> { return make_error("bad"); }),
              testing::ExitedWithCode(101),
              "^the generated application context failed during its creation\n$");
  EXPECT_EXIT(build_on_context_thread([]() -> Result<AppContext> { throw std::bad_alloc(); }),
              testing::ExitedWithCode(101), "failed during its creation");
}
