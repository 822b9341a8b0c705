/*
 * Finds the avatar URLs a fixture row may hold by two lookups, public id to avatar file and file
 * to new URL, then judges the link the row does hold. countLinks measures the rows against the
 * prepared assets alone, while compareWithBackup goes link by link through a recorded plan and
 * then weighs the two result files against the outcome. Both return plain facts for the report and
 * put what must block the verdict into the shared findings.
 */
#include "cmd/check-test-avatars-cos/links.hpp"

#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/url/url.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace check {
namespace {

// The new URL of each avatar file.
std::map<std::string, std::string> urlByFile(
    const std::vector<fixturelinks::Asset>& assets) {
  // emplace keeps the first URL when two assets carry the same file name.
  std::map<std::string, std::string> out;
  for (const fixturelinks::Asset& a : assets) out.emplace(a.File, a.URL);
  return out;
}

std::string presence(bool there) { return there ? "present" : "absent"; }

}  // namespace

// A row lands in exactly one of legacy, fresh or other, so the three add up to users. The blocking
// tests are independent: 60 legacy, 39 fresh and 1 other pass the count test but give two blocking
// lines, one for the odd profile and one for the mix.
linkFacts countLinks(const std::vector<fixturelinks::FixtureRow>& rows,
                     const std::vector<fixturelinks::Asset>& assets,
                     findings& f) {
  const std::map<std::string, std::string> files =
      fixturelinks::AvatarFileByPublicID();
  const std::map<std::string, std::string> urls = urlByFile(assets);
  linkFacts l;
  for (const fixturelinks::FixtureRow& row : rows) {
    ++l.users;
    auto file = files.find(row.PublicID);
    // An unknown public id and a file without an asset both end as urls.end(), so the row counts
    // as other and url is not dereferenced.
    auto url = file == files.end() ? urls.end() : urls.find(file->second);
    if (url == urls.end()) {
      l.other.push_back(row.ID);
    } else if (row.AvatarURL == fixturelinks::LegacyURL(file->second)) {
      ++l.legacy;
    } else if (row.AvatarURL == url->second) {
      ++l.fresh;
    } else {
      l.other.push_back(row.ID);
    }
  }
  f.note("links: " + std::to_string(l.users) +
         " fixture profiles: " + std::to_string(l.legacy) +
         " at the legacy URL, " + std::to_string(l.fresh) +
         " at the new URL, " + std::to_string(l.other.size()) + " other");
  if (!l.other.empty()) {
    f.block("links: profiles holding neither link: " + idList(l.other));
  }
  if (l.users != static_cast<int64_t>(fixturelinks::FixtureProfileCount)) {
    f.block("links: expected 100 fixture profiles; found " +
            std::to_string(l.users));
  }
  if (l.legacy > 0 && l.fresh > 0) {
    f.block("links: mixed: " + std::to_string(l.fresh) + " at the new URL, " +
            std::to_string(l.legacy) + " at the legacy URL");
  }
  return l;
}

backupFacts compareWithBackup(const platform::fs::Fd& dir,
                              const std::string& path,
                              const std::vector<fixturelinks::FixtureRow>* rows,
                              const std::vector<fixturelinks::Asset>* assets,
                              findings& f) {
  backupFacts b;
  b.dir = path;
  auto record = fixturelinks::ReadBeforeRecord(
      dir, platform::url::JoinPath({path, "before.json"}), "");
  if (!record.ok()) {
    b.error = record.error().message();
    f.block("backup: " + b.error);
  } else if (rows == nullptr) {
    b.error = "not compared (no fixture rows read)";
    f.block("backup: before.json: " + b.error);
  } else {
    b.planned = static_cast<int64_t>(record->size());
    std::map<int64_t, const fixturelinks::FixtureRow*> byId;
    for (const fixturelinks::FixtureRow& r : *rows) byId.emplace(r.ID, &r);
    const std::map<std::string, std::string> files =
        fixturelinks::AvatarFileByPublicID();
    const std::map<std::string, std::string> urls =
        assets ? urlByFile(*assets) : std::map<std::string, std::string>();
    std::vector<int64_t> notAsPlanned;
    bool otherMedia = false;
    for (const fixturelinks::RecordedLink& link : *record) {
      auto row = byId.find(link.ID);
      if (row == byId.end() || row->second->PublicID != link.PublicID) {
        notAsPlanned.push_back(link.ID);
        continue;
      }
      const std::string& now = row->second->AvatarURL;
      if (now == link.NewURL) {
        ++b.inDatabase;
      } else if (now == link.LegacyURL) {
        b.notInDatabase.push_back(link.ID);
      } else {
        notAsPlanned.push_back(link.ID);
      }
      if (assets) {
        auto file = files.find(link.PublicID);
        auto url = file == files.end() ? urls.end() : urls.find(file->second);
        // Once true it stays true. A recorded link whose file has no asset counts as other media
        // too, and that test comes first so that the end iterator is not dereferenced.
        otherMedia =
            otherMedia || url == urls.end() || url->second != link.NewURL;
      }
      // Without this the loop below would list matched rows as unplanned.
      byId.erase(row);
    }
    // Fixture rows the record does not plan.
    for (const auto& [id, row] : byId) notAsPlanned.push_back(id);
    std::sort(notAsPlanned.begin(), notAsPlanned.end());
    if (!notAsPlanned.empty()) {
      f.block("backup: before.json: profiles not as planned: " +
              idList(notAsPlanned));
    }
    if (otherMedia) {
      f.block(
          "backup: before.json: plans other new URLs than this media "
          "set's");
    }
    // Only links at their new URL count here. Of 100 planned with 40 new, 57 legacy and 3 holding
    // something else, the result is "mixed" and the line names the 57; the 3 were blocked above.
    if (b.inDatabase == b.planned) {
      b.before = "all";
      f.note("backup: before.json: every planned change is in the database (" +
             std::to_string(b.inDatabase) + " of " + std::to_string(b.planned) +
             ")");
    } else if (b.inDatabase == 0) {
      b.before = "none";
      f.note("backup: before.json: no planned change is in the database");
    } else {
      b.before = "mixed";
      f.block("backup: before.json: mixed: " + std::to_string(b.inDatabase) +
              " of " + std::to_string(b.planned) +
              " planned changes are in the database; not in it: " +
              idList(b.notInDatabase));
    }
  }

  // A failed look leaves its flag false, which would read as absent, so statsRead ends the
  // comparison once both names were tried.
  bool statsRead = true;
  for (auto [name, flag] : {std::pair{"result.json", &b.resultJson},
                            std::pair{"restored.json", &b.restoredJson}}) {
    auto there = platform::fs::ExistsAt(dir, name,
                                        platform::url::JoinPath({path, name}));
    if (!there.ok()) {
      statsRead = false;
      f.block("backup: " + there.error().message());
      continue;
    }
    *flag = there.value();
  }
  if (!statsRead) return b;
  f.note("backup: result.json " + presence(b.resultJson) + ", restored.json " +
         presence(b.restoredJson));
  if (b.before == "invalid") return b;
  // restored.json outranks result.json: when it exists, no planned change may be in the database,
  // even with result.json beside it. With result.json alone every change must be there; with
  // neither, nothing is tested.
  if (b.restoredJson && b.before != "none") {
    f.block(
        "backup: restored.json says the links were restored, but the database "
        "does not hold the legacy links");
  } else if (b.resultJson && !b.restoredJson && b.before != "all") {
    f.block(
        "backup: result.json says the links were switched, but the database "
        "does not hold the new links");
  }
  return b;
}

}  // namespace check
