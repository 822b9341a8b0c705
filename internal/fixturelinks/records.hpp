#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"
#include "platform/io/output.hpp"
#include "platform/json/json.hpp"

#include <string>

namespace fixturelinks {

// A report: compact JSON and a newline, in one write; the write's error.
platform::error::Result<void> WriteReport(platform::io::Output& out,
                                          const platform::json::Value& v);

// The one writer of record files: value in indented form and one newline,
// in a file created exclusively (an existing file or symbolic link is an
// error, "open P: file exists", and stays as it was) with mode 0600 inside
// the open directory dir, by the last element of path (the directory as the
// run opened it once, so that a path swapped meanwhile is not followed; path
// is what messages name), written whole and flushed to stable storage
// together with its directory's entry. A file that could not be written
// whole or flushed is removed again, so that no partial record is left;
// after a failed flush of the directory the complete file stays. Errors: "open
// P: ...", "write P: ...", "sync P: ...", and "sync D: ..." for the directory
// D.
platform::error::Result<void> WriteJSON(const platform::common::Fd& dir,
                                        const std::string& path,
                                        const platform::json::Value& value);

// The same writer over any directory seam: the calls, in order, are
// createExclusive, write, sync of the file and syncEntries; after a failed
// write or sync of the file, remove, whose own failure is not reported.
platform::error::Result<void> WriteJSON(platform::fs::Dir& dir,
                                        const std::string& path,
                                        const platform::json::Value& value);

// The fixture batch as a record's "batch" value.
platform::json::Value BatchValue();

}  // namespace fixturelinks
