#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velnora::testing {

// What in_child answers when its child could not `enter` the conditions of its work.
inline const std::string kChildCouldNotEnter = "<the child could not enter its conditions>";

// Runs `work` (answering a text) in a forked child, once `enter` (answering whether it
// could) has set up the child's conditions; answers the child's text, kChildCouldNotEnter,
// or a text in angle brackets that says why there is none.
template <class Enter, class Work>
std::string in_child(Enter&& enter, Work&& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (!enter()) ::_exit(2);
    const std::string answer = work();
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return kChildCouldNotEnter;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "<child ended with status " + std::to_string(status) + ">";
  return answer;
}

// Runs `work` in a forked child that has become the unprivileged user nobody when this runs
// as root, so that folder rights apply to it as to an ordinary user (see in_child).
template <class Work>
std::string as_nobody(Work&& work) {
  constexpr uid_t kNobody = 65534;
  return in_child(
      [] {
        return ::geteuid() != 0 ||
               (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
      },
      work);
}

}  // namespace velnora::testing
