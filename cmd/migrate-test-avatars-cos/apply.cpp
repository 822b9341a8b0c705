/*
 * Runs backup, uploads and link change in an order where a failed step returns its error at once
 * and keeps the later ones from starting. The link transaction therefore begins only after the
 * uploads succeeded and both before.json and uploaded.json were written.
 */
#include "cmd/migrate-test-avatars-cos/apply.hpp"

#include "cmd/migrate-test-avatars-cos/link.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/guards.hpp"

#include "platform/path/path.hpp"

#include <string>

namespace migrate {

using platform::error::Error;
using platform::error::Result;

Result<void> applyPhase(runState& s, fixturelinks::World& w,
                        platform::http::Transport& http) {
  const std::string& dir = s.opts.backupDir;
  if (!fixturelinks::BackupDirAllowed(dir)) {
    return Error(
        "backup directory must be a new scoped "
        "/www/backup/sorane-cos-avatars-* directory");
  }
  auto made = fixturelinks::OpenBackupDir(w.root, dir,
                                          fixturelinks::BackupDirUse::Create);
  if (!made.ok()) return made.error();

  // Written ahead of the first upload, so a full backup volume stops the run with the bucket
  // untouched.
  auto before =
      writeBeforeRecord(*made, platform::path::Join({dir, "before.json"}),
                        s.storage.bucket, s.plan, s.assets);
  if (!before.ok()) return before.error();
  // Printed only now, so a BACKUP line means that before.json was written.
  printBackupLine(w.out, dir);

  auto uploaded = uploadAll(s, http, w.out, {w.signals, &w.err});
  if (!uploaded.ok()) return uploaded.error();

  auto record = writeUploadedRecord(
      *made, platform::path::Join({dir, "uploaded.json"}), s.assets);
  if (!record.ok()) return record.error();

  return linkTransaction(s, w, *made);
}

}  // namespace migrate
