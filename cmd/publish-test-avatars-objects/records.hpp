#pragma once

#include "cmd/publish-test-avatars-objects/objects.hpp"

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"
#include "platform/io/output.hpp"

#include <string>
#include <vector>

namespace publish {

// published.json in the backup directory dir (path is how messages name
// it), through the one record writer: the batch, the bucket, and each
// object whose public read this run granted, with its key, public URL, the
// SHA-256 of its bytes, when, and whether its public URL was then proven to
// serve exactly them. The writer's errors.
platform::error::Result<void> writePublishedRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::string& bucket, const std::vector<objectOutcome>& objects);

// What the report tells, beside the objects.
struct reportValues {
  bool apply = false;
  std::string backup;  // --backup-dir as typed, with --apply
  std::string bucket;
  std::string record;  // the path of published.json, when one was written
};

// The report on out: one compact JSON document.
platform::error::Result<void> writeReport(
    platform::io::Output& out, const reportValues& v,
    const std::vector<objectOutcome>& objects, const tally& t);

}  // namespace publish
