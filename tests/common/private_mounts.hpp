#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace velnora::testing {

// Enters a mount namespace of the child's own, whose mounts go with it and are seen nowhere
// else. Refused without the right to (root, as a rule).
inline bool enter_private_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace velnora::testing
