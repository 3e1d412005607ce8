#pragma once
// SIGINT and SIGTERM for a program with a window: taken from a signalfd inside the event loop
// instead of ending the process, so that a running conversion can stop and close its movie.
#include <functional>

#include <signal.h>

class QSocketNotifier;

// Blocks SIGINT and SIGTERM for this thread from construction on (do it before any other thread
// exists, so that none of them takes the signal instead) and restores the old mask when done.
class InterruptMask {
 public:
  InterruptMask();
  ~InterruptMask();
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;
  bool active() const { return active_; }

 private:
  sigset_t old_mask_{};
  bool active_ = false;
};

// Calls `on_interrupt` from the event loop once for each SIGINT or SIGTERM that arrives while
// an InterruptMask holds them back. Needs a running application object.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void drain();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::function<void()> on_interrupt_;
};
