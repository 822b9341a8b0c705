/*
 * Keeps runs on BackupRoot apart with an exclusive flock on the directory itself. TakeRunLock
 * opens the directory, tries the lock, and either moves the descriptor into a RunLock or names the
 * holder in its error. FindRunHolder asks only who holds the lock and does not take it.
 */
#include "fixturelinks/run_lock.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/clock/clock.hpp"
#include "platform/fs/lock.hpp"

namespace fixturelinks {

namespace {

std::string utcOrUnknown(
    const std::optional<std::chrono::system_clock::time_point>& t) {
  return t ? platform::clock::UtcText(*t) : "unknown";
}

platform::error::Result<std::optional<RunHolder>> holderOf(
    const platform::common::Fd& dir) {
  auto h = platform::fs::FindExclusiveFlockHolder(dir, BackupRoot);
  if (!h.ok()) return h.error();
  if (!*h) return std::optional<RunHolder>();
  return std::optional<RunHolder>(
      RunHolder{(*h)->pid, utcOrUnknown((*h)->started)});
}

}  // namespace

platform::error::Result<std::optional<RunLock>> TakeRunLock(
    const platform::fs::Root& root) {
  auto dir = root.openDirectory(BackupRoot);
  // Success without a lock: a caller must look inside the optional before relying on one.
  if (!dir.ok()) return std::optional<RunLock>();
  auto taken = platform::fs::TryLockExclusive(*dir, BackupRoot);
  if (!taken.ok()) return taken.error();
  if (!*taken) {
    // The holder may end between the refusal and this look; it is named
    // only when still seen.
    auto h = holderOf(*dir);
    const std::string pid =
        h.ok() && *h ? std::to_string((*h)->pid) : "unknown";
    const std::string since = h.ok() && *h ? (*h)->since : "unknown";
    return platform::error::Error(
        "another run is in progress (pid " + pid + ", since " + since +
        "): only one run at a time may work on " + std::string(BackupRoot));
  }
  // The flock lives as long as the open descriptor, so the descriptor moves into the RunLock
  // instead of closing here.
  return std::optional<RunLock>(RunLock(std::move(*dir)));
}

platform::error::Result<void> HoldRunLockBeforeLinks(
    const platform::fs::Root& root, std::optional<RunLock>& held) {
  auto lock = TakeRunLock(root);
  if (!lock.ok()) {
    return platform::error::Error(lock.error().message() + LinksUnchanged,
                                  lock.error());
  }
  // Assigned only on success; after an error held is as the caller left it.
  held = std::move(lock).value();
  return platform::error::Ok();
}

platform::error::Result<std::optional<RunHolder>> FindRunHolder(
    const platform::fs::Root& root) {
  auto dir = root.openDirectory(BackupRoot);
  if (!dir.ok()) {
    // A directory that does not exist has no holder; other failures leave the question open and
    // are returned.
    if (dir.error().sys() == std::errc::no_such_file_or_directory) {
      return std::optional<RunHolder>();
    }
    return dir.error();
  }
  return holderOf(*dir);
}

}  // namespace fixturelinks
