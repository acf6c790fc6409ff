#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>

// Keeps exceptions inside: code that a C library calls back (GLib, GTK, WebKit) must not let
// one unwind through the library's frames, which ends the process, and no exception crosses
// a module's edge. What was thrown becomes a text that a caller answers or writes down.
namespace velnora {

// Describes the exception being handled; call only inside a catch block. An allocation
// failure reads "out of memory", one of unknown type "unknown failure" (texts short enough
// to need no allocation of their own).
inline std::string current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
      return "out of memory";  // no room to copy the text
    }
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `fn()`. If it throws, hands the description to `failed` (an error answer, say) and
// answers false; what `failed` throws in turn is dropped with a line on standard error.
template <class F, class Failed>
bool contain(F&& fn, Failed&& failed) noexcept {
  std::string why;
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    why = current_exception_text();
  }
  try {
    std::forward<Failed>(failed)(std::move(why));
  } catch (...) {
    std::fputs("velnora: a failure could not be reported\n", stderr);
  }
  return false;
}

// Runs `fn()`. If it throws, writes "velnora: WHERE failed: WHY" on standard error and
// answers false.
template <class F>
bool contain_logged(const char* where, F&& fn) noexcept {
  return contain(std::forward<F>(fn), [where](const std::string& why) {
    std::fprintf(stderr, "velnora: %s failed: %s\n", where, why.c_str());
  });
}

}  // namespace velnora
