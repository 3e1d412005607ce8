/*
 * Both classes use the same signal set: the mask keeps the signals pending, and the watch reads
 * them from a signalfd whose notifier runs drain() in the event loop.
 */
#include "app/gui/interrupt_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptMask::InterruptMask() {
  const sigset_t set = interrupt_signals();
  active_ = pthread_sigmask(SIG_BLOCK, &set, &old_mask_) == 0;
}

InterruptMask::~InterruptMask() {
  // After a failed block old_mask_ is still empty, and setting it would unblock every signal.
  if (!active_) return;
  // Signals that came after the watch was gone are taken back by their default action.
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
  const sigset_t set = interrupt_signals();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;  // the signals keep their default action
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { drain(); });
}

InterruptWatch::~InterruptWatch() {
  // The notifier goes first, so it never watches a closed descriptor.
  delete notifier_;
  if (fd_ >= 0) close(fd_);
}

void InterruptWatch::drain() {
  signalfd_siginfo info{};
  // The descriptor is nonblocking, so read() fails once nothing is pending and ends the loop.
  while (read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
    if (on_interrupt_) on_interrupt_();
  }
}
