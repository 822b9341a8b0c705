/*
 * Turns a restore's outcome into JSON: a short report on the run's output for a dry run or an
 * apply, and a record of the changed links in the backup directory. The reports print counts the
 * caller worked out, while the record takes both its count and its list from the plan. Each
 * function returns the shared writer's result as it is, so a failed write reaches the caller.
 */
#include "cmd/restore-test-avatars-links/records.hpp"

#include "cmd/restore-test-avatars-links/plan.hpp"

#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"

namespace restore {

using platform::error::Result;
using platform::json::Value;

// The dryRun key, and toRestore in place of restored, tell this line apart from an apply's report.
Result<void> writeDryRunReport(platform::io::Output& out,
                               const std::string& backup, int64_t toRestore,
                               int64_t users) {
  return fixturelinks::WriteReport(out,
                                   Value::SortedObject({
                                       {"backup", Value::String(backup)},
                                       {"batch", fixturelinks::BatchValue()},
                                       {"dryRun", Value::Bool(true)},
                                       {"toRestore", Value::Integer(toRestore)},
                                       {"users", Value::Integer(users)},
                                   }));
}

Result<void> writeResultReport(platform::io::Output& out,
                               const std::string& backup, int64_t restored,
                               int64_t users) {
  return fixturelinks::WriteReport(out,
                                   Value::SortedObject({
                                       {"backup", Value::String(backup)},
                                       {"batch", fixturelinks::BatchValue()},
                                       {"restored", Value::Integer(restored)},
                                       {"users", Value::Integer(users)},
                                   }));
}

Result<void> writeRestoredRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::string& backup, int64_t users,
    const std::vector<fixturelinks::LinkChange>& plan) {
  // The keys are spelled out here: they are the file format that operators
  // and their scripts read.
  Value changed = Value::Array();
  for (const fixturelinks::LinkChange& c : plan) {
    // This must stay the same test as in countWrites, or restored would disagree with the list: a
    // plan of 100 with 33 links already at their legacy URL gives 67 entries and "restored": 67.
    if (c.From == c.To) continue;
    // Keys appear in the order they are added here, not sorted as in the reports.
    changed.push(Value::Object()
                     .add("id", Value::Integer(c.ID))
                     .add("publicId", Value::String(c.PublicID))
                     .add("fromUrl", Value::String(c.From))
                     .add("toUrl", Value::String(c.To)));
  }
  return fixturelinks::WriteJSON(
      dir, path,
      Value::Object()
          .add("backup", Value::String(backup))
          .add("batch", fixturelinks::BatchValue())
          .add("restored", Value::Integer(countWrites(plan)))
          .add("users", Value::Integer(users))
          .add("replacements", std::move(changed)));
}

}  // namespace restore
