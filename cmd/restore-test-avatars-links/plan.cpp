#include "cmd/restore-test-avatars-links/plan.hpp"

#include "fixturelinks/link_state.hpp"

#include <string>

namespace restore {
namespace {

using platform::error::Error;

Error refused(int64_t id, const char* why) {
  return Error("profile " + std::to_string(id) + why);
}

}  // namespace

platform::error::Result<std::vector<fixturelinks::LinkChange>> planRestore(
    const std::vector<fixturelinks::FixtureRow>& rows,
    const std::vector<fixturelinks::RecordedLink>& record) {
  // Both lists are in ascending id, so one pass over both finds the lowest
  // id where they part.
  std::vector<fixturelinks::LinkChange> plan;
  size_t i = 0, k = 0;
  while (i < rows.size() || k < record.size()) {
    if (k == record.size() || (i < rows.size() && rows[i].ID < record[k].ID)) {
      return refused(rows[i].ID, " is not in before.json; refusing to restore");
    }
    if (i == rows.size() || record[k].ID < rows[i].ID) {
      return refused(record[k].ID,
                     " is missing from the fixture profiles; refusing to "
                     "restore");
    }
    const fixturelinks::FixtureRow& row = rows[i++];
    const fixturelinks::RecordedLink& link = record[k++];
    if (row.PublicID != link.PublicID) {
      return refused(row.ID,
                     " has another public id than in before.json; refusing "
                     "to restore");
    }
    switch (link.stateOf(row.AvatarURL)) {
      case fixturelinks::LinkState::New:
        plan.push_back({row.ID, row.PublicID, link.NewURL, link.LegacyURL});
        break;
      case fixturelinks::LinkState::Legacy:
        plan.push_back({row.ID, row.PublicID, link.LegacyURL, link.LegacyURL});
        break;
      case fixturelinks::LinkState::Other:
        // Neither what the migration wrote nor what it replaced: an avatar
        // someone chose since, which the restore never overwrites.
        return refused(row.ID,
                       " has an edited avatar; refusing to overwrite it");
    }
  }
  return plan;
}

int64_t countWrites(const std::vector<fixturelinks::LinkChange>& plan) {
  int64_t n = 0;
  for (const fixturelinks::LinkChange& c : plan) n += c.From != c.To ? 1 : 0;
  return n;
}

}  // namespace restore
