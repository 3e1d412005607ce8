#pragma once
// Memory checks by the process's peak resident memory, in a child process of their own so that
// what the test binary held before does not count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/support/sanitizers.h"

namespace test_support {

// The growth of the peak since it was made.
class PeakMeter {
 public:
  PeakMeter() { getrusage(RUSAGE_SELF, &before_); }
  // Prints the growth, and whether it stayed under `most_kb` (always yes under a sanitizer, whose
  // own memory counts in the peak).
  bool grew_less_than(long most_kb) const {
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long grown_kb = after.ru_maxrss - before_.ru_maxrss;
    std::fprintf(stderr, "peak grew by %ld kB\n", grown_kb);
    return !peak_tells_what_is_held || grown_kb < most_kb;
  }

 private:
  rusage before_{};
};

// Runs `body` in a child process and gives its exit status (what `body` returns), or -1 when the
// child could not be made or did not exit.
inline int exit_status_in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
