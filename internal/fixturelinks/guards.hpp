#pragma once

#include "platform/env/env.hpp"
#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <string_view>

namespace fixturelinks {

// IM_ENV must be exactly "production", and IM_DB_DSN must name the one
// confirmed database over TCP at the one confirmed address. Returns the
// parsed DSN, or "this scoped tool requires IM_ENV=production" or "database
// target confirmation failed"; neither the DSN's text nor which test failed is
// ever reported.
platform::error::Result<platform::mysql::Dsn> ConfirmTarget(
    const platform::env::Environment& env, const std::string& confirmDatabase);

// True when p names a directory right below /www/backup whose name begins
// with the scoped prefix. p is judged as typed: its parent after lexical
// cleaning, and its own last element without any cleaning.
bool BackupDirAllowed(std::string_view p);

// What OpenBackupDir does with the scoped directory itself.
enum class BackupDirUse {
  // The migration's: made new with mode 0700, and its name in /www/backup
  // flushed to stable storage before anything is written in it.
  Create,
  // The restore's and the read-only check's: opened as it is.
  Existing,
};

// The backup directory p, for a p that BackupDirAllowed accepted, opened
// without following any symbolic link below /www/backup: a ".." element
// anywhere in p is refused before anything is opened or made, and p is then
// walked from /www/backup one element at a time, each opened relative to the
// one before with O_NOFOLLOW ("." and empty elements are skipped). The
// descriptor is the directory that every record of the run is then made in
// or read from, whatever later happens to the path. Errors:
// - "backup directory P must be given without \"..\" elements";
// - "backup directory P is not below /www/backup" (p not checked first);
// - Create: "mkdir P: reason" when /www/backup cannot be opened or the name
//   cannot be made ("file exists" for any entry already there), "sync
//   /www/backup: reason";
// - "open P: reason", where a symbolic link or any other non-directory
//   fails with ENOTDIR or ELOOP, which sys() tells from a missing entry.
platform::error::Result<platform::common::Fd> OpenBackupDir(
    const platform::fs::Root& root, std::string_view p, BackupDirUse use);

}  // namespace fixturelinks
