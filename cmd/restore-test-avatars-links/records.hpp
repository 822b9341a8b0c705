#pragma once

#include "fixturelinks/transaction.hpp"

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"
#include "platform/io/output.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace restore {

// The reports: compact JSON and a newline, in one write; the write's error.
// backup is the directory as the operator typed it.
platform::error::Result<void> writeDryRunReport(platform::io::Output& out,
                                                const std::string& backup,
                                                int64_t toRestore,
                                                int64_t users);
platform::error::Result<void> writeResultReport(platform::io::Output& out,
                                                const std::string& backup,
                                                int64_t restored,
                                                int64_t users);

// restored.json in the backup directory dir as the run opened it: the run's
// counts and every link it changed (those of plan whose From differs from
// To), through the shared record writer; path is what messages name.
platform::error::Result<void> writeRestoredRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::string& backup, int64_t users,
    const std::vector<fixturelinks::LinkChange>& plan);

}  // namespace restore
