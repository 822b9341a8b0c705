#pragma once

#include "cmd/migrate-test-avatars-cos/assets.hpp"
#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"
#include "platform/io/output.hpp"
#include "platform/json/json.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace migrate {

// The content of result.json and of the result report.
struct resultValues {
  std::string backup;
  std::string bucket;
  int64_t users = 0;
  int64_t updated = 0;
  int64_t objects = 0;
  int64_t publicURLsVerified = 0;
};

// The reports: compact JSON and a newline, in one write; the write's error.
platform::Result<void> writeDryRunReport(platform::Output& out,
                                         const std::string& bucket,
                                         int64_t users,
                                         const std::vector<asset>& assets);
platform::Result<void> writeResultReport(platform::Output& out,
                                         const resultValues& r);

// The one writer of record files: value in indented form and one newline,
// in a file created exclusively (an existing file or symbolic link is an
// error, "open P: file exists", and stays as it was) with mode 0600, written
// whole and flushed to stable storage together with its directory's entry.
// A failed write leaves the partial file in place. Errors: "open P: ...",
// "write P: ...", "sync P: ...", and "sync D: ..." for the directory D.
platform::Result<void> writeJSON(const platform::fs::Root& root,
                                 const std::string& path,
                                 const platform::json::Value& value);

// The record files, through writeJSON: created exclusively with mode 0600,
// written whole and flushed.
platform::Result<void> writeBeforeRecord(const platform::fs::Root& root,
                                         const std::string& path,
                                         const std::string& bucket,
                                         const std::vector<replacement>& plan,
                                         const std::vector<asset>& assets);
platform::Result<void> writeUploadedRecord(const platform::fs::Root& root,
                                           const std::string& path,
                                           const std::vector<asset>& assets);
platform::Result<void> writeResultRecord(const platform::fs::Root& root,
                                         const std::string& path,
                                         const resultValues& r);

// Progress lines; a failure to print them does not stop the run.
void printBackupLine(platform::Output& out, const std::string& backupDir);
void printVerifiedLine(platform::Output& out, const asset& a);

}  // namespace migrate
