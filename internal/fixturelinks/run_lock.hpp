#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <optional>
#include <string>

namespace fixturelinks {

// Who holds the run lock: the process and when it started, in UTC as
// "2006-01-02T15:04:05Z" ("unknown" when its status could not be read).
struct RunHolder {
  long pid = 0;
  std::string since;
};

// The lock that lets one writing run at a time work on the backup root: an
// flock(2) on the directory /www/backup itself, so that it writes nothing
// and leaves no stale file behind a killed run; the kernel drops it with the
// process. Released when destroyed.
class RunLock {
 public:
  explicit RunLock(platform::common::Fd dir) : dir_(std::move(dir)) {}

 private:
  platform::common::Fd dir_;
};

// Takes the run lock without waiting, before the run writes anything. None
// when /www/backup itself cannot be opened (missing, or not the run user's
// to read): such a run cannot write below it either, and its own first
// write there then fails with that write's own line. Errors: "another run
// is in progress (pid N, since T): only one run at a time may work on
// /www/backup" (pid and time "unknown" where the holder cannot be seen),
// "lock /www/backup: reason".
platform::error::Result<std::optional<RunLock>> TakeRunLock(
    const platform::fs::Root& root);

// TakeRunLock for a run that has not yet touched the links: the lock kept in
// held (left empty as TakeRunLock leaves it), and a refusal that tells the
// operator the links are as they were, its line ending in LinksUnchanged.
platform::error::Result<void> HoldRunLockBeforeLinks(
    const platform::fs::Root& root, std::optional<RunLock>& held);

// The holder of the run lock, or none, for a reader that must not disturb a
// run beside it: it takes no lock and writes nothing. A missing /www/backup
// has no holder. Errors: "open /www/backup: reason", "read /proc/locks:
// reason".
platform::error::Result<std::optional<RunHolder>> FindRunHolder(
    const platform::fs::Root& root);

}  // namespace fixturelinks
