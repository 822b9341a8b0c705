#pragma once

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::fs {

// flock(2) LOCK_EX|LOCK_NB on fd, repeated while a signal interrupts it. The
// lock belongs to the open file description, so it lasts until every
// descriptor of it is closed, and a second open of the same file, even in
// this process, does not share it. Returns false when another open file
// description holds a lock on the file. Failure: "lock P: reason".
error::Result<bool> TryLockExclusive(const common::Fd& fd,
                                     std::string_view path);

// A process that holds an flock(2) lock.
struct LockHolder {
  long pid = 0;
  // When that process started; none when its status could not be read
  // (it may have ended since).
  std::optional<std::chrono::system_clock::time_point> started;
};

// The holder of an exclusive flock(2) lock on the file that fd is open on,
// as /proc/locks lists it, or none. It takes no lock and changes nothing,
// so a process that is about to lock the file is never delayed by it. A
// lock held by a process outside this process's pid namespace is not
// listed there and so is not found. Failure: "stat P: reason", "read
// /proc/locks: reason".
error::Result<std::optional<LockHolder>> FindExclusiveFlockHolder(
    const common::Fd& fd, std::string_view path);

}  // namespace platform::fs
