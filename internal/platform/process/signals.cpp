#include "platform/process/signals.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform::process {
namespace {

constexpr int watched[] = {SIGINT, SIGTERM, SIGHUP};

// The watched signals the process was not started with ignored. Linux
// queues a blocked signal even when its action is to ignore it, so an
// inherited SIG_IGN (nohup, a shell's background job) is honoured here by
// leaving that signal alone.
sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : watched) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&set, sig);
  }
  return set;
}

}  // namespace

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGKILL:
      return "SIGKILL";
    case SIGPIPE:
      return "SIGPIPE";
  }
  return "signal " + std::to_string(sig);
}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start() {
  const sigset_t set = watchedSet();
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return SystemError("pthread_sigmask", "SIG_BLOCK", err);
  }
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return SystemError("signalfd", "SIGINT SIGTERM SIGHUP", errno);
  int efd = ::eventfd(0, EFD_CLOEXEC);
  if (efd < 0) {
    int err = errno;
    ::close(sfd);
    return SystemError("eventfd", "wake", err);
  }
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(sfd, efd));
}

SignalWatcher::SignalWatcher(int signalFd, int wakeFd)
    : signalFd_(signalFd), wakeFd_(wakeFd) {
  thread_ = std::thread([this] { loop(); });
}

SignalWatcher::~SignalWatcher() {
  const uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(signalFd_);
  ::close(wakeFd_);
}

void SignalWatcher::loop() {
  for (;;) {
    pollfd p[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info;
    ssize_t n = ::read(signalFd_, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) continue;
    deliver(static_cast<int>(info.ssi_signo));
  }
}

void SignalWatcher::deliver(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (holds_ > 0) {
    if (held_ == 0) held_ = sig;
    heldPending_ = true;
    return;
  }
  if (interrupted_ == 0) interrupted_ = sig;
  if (ctx_ != nullptr) ctx_->cancel();
}

int SignalWatcher::interruptedBy() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interrupted_;
}

int SignalWatcher::heldSignal() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

CancelOnSignal::CancelOnSignal(SignalWatcher* watcher, Context& ctx)
    : watcher_(watcher) {
  if (watcher_ == nullptr) return;
  std::lock_guard<std::mutex> lock(watcher_->mu_);
  watcher_->ctx_ = &ctx;
  if (watcher_->interrupted_ != 0) ctx.cancel();
}

CancelOnSignal::~CancelOnSignal() {
  if (watcher_ == nullptr) return;
  std::lock_guard<std::mutex> lock(watcher_->mu_);
  watcher_->ctx_ = nullptr;
}

SignalHold::SignalHold(SignalWatcher* watcher) : watcher_(watcher) {
  if (watcher_ == nullptr) return;
  std::lock_guard<std::mutex> lock(watcher_->mu_);
  ++watcher_->holds_;
}

SignalHold::~SignalHold() {
  if (watcher_ == nullptr) return;
  std::lock_guard<std::mutex> lock(watcher_->mu_);
  if (--watcher_->holds_ > 0 || !watcher_->heldPending_) return;
  watcher_->heldPending_ = false;
  if (watcher_->ctx_ != nullptr) watcher_->ctx_->cancel();
}

}  // namespace platform::process
