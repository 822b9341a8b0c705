#include "cmd/migrate-test-avatars-cos/apply.hpp"

#include "cmd/migrate-test-avatars-cos/clients.hpp"
#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/link.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "platform/url/url.hpp"

#include <string>

#include "fixturelinks/guards.hpp"

namespace migrate {

using platform::Error;
using platform::Result;

Result<void> applyPhase(runState& s, world& w) {
  const std::string& dir = s.opts.backupDir;
  if (!fixturelinks::BackupDirAllowed(dir)) {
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
