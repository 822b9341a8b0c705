#include "platform/process/signals.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace platform::process {
namespace {

// Every signal whose default action ends the process and that a process may
// catch, except SIGPIPE (ignored, so that a closed output is a write error),
// SIGXFSZ (ignored, so that a file-size limit is a write error) and the
// signals that report a fault of the process itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), which keep their default: after
// one of those nothing the process does can be trusted. The real-time
// signals follow, from SIGRTMIN: the C library keeps those below it.
constexpr int watched[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                           SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                           SIGIO,   SIGPWR,  SIGSTKFLT};

// The watched signals the process was not started with ignored. Linux
// queues a blocked signal even when its action is to ignore it, so an
// inherited SIG_IGN (nohup, a shell's background job) is honoured here by
// leaving that signal alone.
sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  auto add = [&set](int sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
      return;
    }
    sigaddset(&set, sig);
  };
  for (int sig : watched) add(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) add(sig);
  return set;
}

}  // namespace

std::string SignalName(int sig) {
  static constexpr struct {
    int sig;
    const char* name;
  } names[] = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
      {SIGILL, "SIGILL"},       {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},
      {SIGBUS, "SIGBUS"},       {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"},
      {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
      {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},
  };
  for (const auto& n : names) {
    if (n.sig == sig) return n.name;
  }
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    return sig == SIGRTMIN ? "SIGRTMIN"
                           : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  }
  return "signal " + std::to_string(sig);
}

error::Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start() {
  const sigset_t set = watchedSet();
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return error::SystemError("pthread_sigmask", "SIG_BLOCK", err);
  }
  common::Fd sfd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!sfd.valid()) {
    return error::SystemError("signalfd", "the watched signals", errno);
  }
  common::Fd efd(::eventfd(0, EFD_CLOEXEC));
  if (!efd.valid()) return error::SystemError("eventfd", "wake", errno);
  return std::unique_ptr<SignalWatcher>(
      new SignalWatcher(std::move(sfd), std::move(efd)));
}

SignalWatcher::SignalWatcher(common::Fd signalFd, common::Fd wakeFd)
    : signalFd_(std::move(signalFd)), wakeFd_(std::move(wakeFd)) {
  thread_ = std::thread([this] { loop(); });
}

SignalWatcher::~SignalWatcher() {
  const uint64_t one = 1;
  while (::write(wakeFd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void SignalWatcher::loop() {
  for (;;) {
    pollfd p[2] = {{signalFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info;
    ssize_t n = ::read(signalFd_.get(), &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) continue;
    deliver(static_cast<int>(info.ssi_signo));
  }
}

void SignalWatcher::deliver(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (holds_ > 0) {
    if (held_ == 0) held_ = sig;
    if (pending_ == 0) pending_ = sig;
    if (!notices_.empty()) (*notices_.back())(sig);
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

CancelOnSignal::CancelOnSignal(SignalWatcher* watcher, clock::Context& ctx)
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

SignalHold::SignalHold(SignalWatcher* watcher,
                       std::function<void(int sig)> onSignal)
    : watcher_(watcher), onSignal_(std::move(onSignal)) {
  if (watcher_ == nullptr) return;
  std::lock_guard<std::mutex> lock(watcher_->mu_);
  ++watcher_->holds_;
  if (onSignal_) watcher_->notices_.push_back(&onSignal_);
}

SignalHold::~SignalHold() { (void)end(false); }

int SignalHold::endAsInterrupt() { return end(true); }

int SignalHold::end(bool asInterrupt) {
  if (watcher_ == nullptr) return 0;
  SignalWatcher& w = *std::exchange(watcher_, nullptr);
  std::lock_guard<std::mutex> lock(w.mu_);
  if (onSignal_) std::erase(w.notices_, &onSignal_);
  if (--w.holds_ > 0 || w.pending_ == 0) return 0;
  const int sig = std::exchange(w.pending_, 0);
  if (asInterrupt && w.interrupted_ == 0) w.interrupted_ = sig;
  if (w.ctx_ != nullptr) w.ctx_->cancel();
  return sig;
}

}  // namespace platform::process
