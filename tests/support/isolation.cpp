#include "tests/support/isolation.hpp"

#include "tests/support/loopback.hpp"
#include "tests/support/tcp_relay.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace support {
namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs fn on a new thread and carries an exception back to the caller.
void onThread(const std::function<void()>& fn) {
  std::exception_ptr thrown;
  std::thread t([&] {
    try {
      fn();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  t.join();
  if (thrown) std::rethrow_exception(thrown);
}

void loopbackUp() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw failure("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  if (!ok) throw failure("loopback up");
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  // Namespaces belong to threads: only the helper thread moves, and the
  // namespace outlives it through the descriptor.
  onThread([this] {
    if (unshare(CLONE_NEWNET) != 0) throw failure("unshare network");
    loopbackUp();
    ns_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (ns_ < 0) throw failure("open network namespace");
  });
}

PrivateNetwork::~PrivateNetwork() {
  if (ns_ >= 0) ::close(ns_);
}

int PrivateNetwork::listen(int port) const {
  int fd = -1;
  run([&] {
    fd = ListenLoopback(port);
    if (fd < 0) throw failure("listen on port " + std::to_string(port));
  });
  return fd;
}

void PrivateNetwork::run(const std::function<void()>& fn) const {
  onThread([&] {
    enter();
    fn();
  });
}

void PrivateNetwork::enter() const {
  if (setns(ns_, CLONE_NEWNET) != 0) throw failure("enter network namespace");
}

namespace {

// The sandbox's own network, where the server listens, kept from the first
// TestNetwork on; and the TestNetwork the thread is in.
int sandboxNetwork = -1;
const TestNetwork* current = nullptr;

}  // namespace

TestNetwork::TestNetwork() : TestNetwork(nullptr) {}

TestNetwork::TestNetwork(const std::string& database)
    : TestNetwork(&database) {}

TestNetwork::TestNetwork(const std::string* database) {
  if (current == nullptr && sandboxNetwork < 0) {
    sandboxNetwork = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (sandboxNetwork < 0) throw failure("open network namespace");
  }
  if (database != nullptr) {
    const int listenFd = net_.listen(3307);
    // The relay connects from the thread that makes it, which must be in
    // the sandbox's network even when this thread is still in an earlier
    // test's.
    onThread([&] {
      if (setns(sandboxNetwork, CLONE_NEWNET) != 0) {
        throw failure("enter the sandbox's network");
      }
      db_ = std::make_unique<TcpRelay>(3307, true, listenFd);
    });
    db_->renameLoginDatabase("im", *database);
  }
  net_.enter();
  current = this;
}

TestNetwork::~TestNetwork() {
  if (current != this) return;
  current = nullptr;
  if (setns(sandboxNetwork, CLONE_NEWNET) != 0) {
    ADD_FAILURE() << "cannot return to the sandbox's network: "
                  << std::strerror(errno);
  }
}

void RunWithPrivateMounts(const std::function<void()>& fn) {
  onThread([&] {
    if (unshare(CLONE_NEWNS) != 0) throw failure("unshare mounts");
    // Nothing mounted here may reach the namespace it was copied from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      throw failure("private mounts");
    }
    fn();
  });
}

void UsePrivateWww() {
  thread_local bool done = false;
  if (done) return;
  if (unshare(CLONE_NEWNS) != 0) throw failure("unshare mounts");
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw failure("private mounts");
  }
  if (mount("private-www", "/www", "tmpfs", 0, "mode=0755,size=256m") != 0) {
    throw failure("mount /www");
  }
  if (mkdir("/www/backup", 0755) != 0) throw failure("mkdir /www/backup");
  done = true;
}

}  // namespace support
