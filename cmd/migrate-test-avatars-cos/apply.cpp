#include "cmd/migrate-test-avatars-cos/apply.hpp"

#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "platform/url/url.hpp"

#include <string>

namespace migrate {

using platform::Error;
using platform::Result;

bool backupDirAllowed(std::string_view p) {
  // A cleaned path has no repeated or trailing slash, so what stands before
  // its last slash is already clean.
  const std::string cleaned = platform::url::CleanPath(p);
  const std::string_view whole = cleaned;
  const size_t slash = whole.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "."
                                  : slash == 0                    ? "/"
                                               : whole.substr(0, slash);
  if (parent != backupRoot) return false;

  std::string_view last = p;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  size_t lastSlash = last.rfind('/');
  if (lastSlash != std::string_view::npos) last.remove_prefix(lastSlash + 1);
  return last.size() >= backupPrefix.size() && last.starts_with(backupPrefix);
}

Result<void> applyPhase(runState& s, world& w) {
  const std::string& dir = s.opts.backupDir;
  if (!backupDirAllowed(dir)) {
    return Error(
        "backup directory must be a new scoped "
        "/www/backup/sorane-cos-avatars-* directory");
  }
  // Owner only: the records hold the whole plan and every object key.
  if (auto made = w.root.mkdir(dir, 0700); !made.ok()) return made.error();
  // The new directory's own name must outlast a power loss as well as the
  // records in it.
  if (auto synced = w.root.syncDirectory(backupRoot); !synced.ok()) {
    return synced.error();
  }

  auto before =
      writeBeforeRecord(w.root, platform::url::JoinPath({dir, "before.json"}),
                        s.storage.bucket, s.plan, s.assets);
  if (!before.ok()) return before.error();
  printBackupLine(w.out, dir);

  auto uploaded = uploadAll(s, w);
  if (!uploaded.ok()) return uploaded.error();

  auto record = writeUploadedRecord(
      w.root, platform::url::JoinPath({dir, "uploaded.json"}), s.assets);
  if (!record.ok()) return record.error();

  return linkTransaction(s, w);
}

}  // namespace migrate
