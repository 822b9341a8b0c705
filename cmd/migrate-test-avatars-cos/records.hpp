#pragma once

#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "fixturelinks/assets.hpp"

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"
#include "platform/io/output.hpp"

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
platform::error::Result<void> writeDryRunReport(
    platform::io::Output& out, const std::string& bucket, int64_t users,
    const std::vector<fixturelinks::Asset>& assets);
platform::error::Result<void> writeResultReport(platform::io::Output& out,
                                                const resultValues& r);

// The record files, through fixturelinks::WriteJSON: created exclusively with
// mode 0600 inside the backup directory dir as the run opened it, written
// whole and flushed; path is what messages name.
platform::error::Result<void> writeBeforeRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::string& bucket, const std::vector<replacement>& plan,
    const std::vector<fixturelinks::Asset>& assets);
platform::error::Result<void> writeUploadedRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::vector<fixturelinks::Asset>& assets);
platform::error::Result<void> writeResultRecord(const platform::common::Fd& dir,
                                                const std::string& path,
                                                const resultValues& r);

// Progress lines; a failure to print them does not stop the run.
void printBackupLine(platform::io::Output& out, const std::string& backupDir);
void printVerifiedLine(platform::io::Output& out, const fixturelinks::Asset& a);

}  // namespace migrate
