/*
 * Turns the backup root and its run directories into facts and note lines. readRuns opens and
 * lists the root, then hands each run directory to readRun, which reads the records and counts
 * where the database's links stand now. before.json comes first there, because the plan drawn from
 * it is what result.json and restored.json are measured against. heldByWriters scans the processes
 * once, and its set serves all the runs. A failure becomes a state or an error text in the facts,
 * so one bad record or directory does not keep the others from being read.
 */
#include "cmd/check-test-avatars-cos/runs.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/link_state.hpp"
#include "testusers/fixtures.hpp"

#include "platform/fs/fs.hpp"
#include "platform/json/parse.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <system_error>

namespace check {
namespace {

using platform::json::Node;

// A null node, as find gives for a missing key, fails just like a wrong number.
bool isInt(const Node* n, int64_t want) {
  return n != nullptr && n->kind == Node::Kind::Integer && n->integer == want;
}
bool isText(const Node* n) {
  return n != nullptr && n->kind == Node::Kind::String;
}

// One record file as read. Valid here means only that its text could be read; readRun may still
// turn the record invalid for its content.
struct readText {
  Record state = Record::absent;
  std::string text;
  std::string error;
  // Stays 0 when the file is absent or its time cannot be read, and so never wins the search for
  // the newest time in readRun.
  int64_t modified = 0;
};

// Tells a file that is not there, which a run may well lack, from one that is there but cannot be
// read: only the first stays absent.
readText readRecord(const platform::common::Fd& dir, const std::string& path,
                    const char* name) {
  readText r;
  const std::string file = path + "/" + name;
  auto there = platform::fs::ExistsAt(dir, name, file);
  if (!there.ok()) {
    r.state = Record::invalid;
    r.error = there.error().message();
    return r;
  }
  if (!*there) return r;
  // From here the file is known to exist, so every early return below leaves it invalid; only a
  // complete read makes it valid.
  r.state = Record::invalid;
  auto fd = platform::fs::OpenAt(dir, name, file);
  if (!fd.ok()) {
    // The system's own text for this error speaks of too many levels of links, which would puzzle
    // a reader when the record itself is a link.
    r.error = fd.error().sys() == std::errc::too_many_symbolic_link_levels
                  ? file + " is not a regular file"
                  : fd.error().message();
    return r;
  }
  if (auto info = platform::fs::Stat(*fd, file); info.ok()) {
    r.modified = info->modified;
  }
  auto text = fixturelinks::ReadRecordFile(*fd, file);
  if (!text.ok()) {
    r.error = text.error().message();
    return r;
  }
  r.state = Record::valid;
  r.text = std::move(text).value();
  return r;
}

// The facts of one run directory. rows may be null; the records are then still checked, but atNew
// and atOld stay 0.
runFacts readRun(const platform::common::Fd& dir, const std::string& path,
                 const std::string& bucket,
                 const std::vector<fixturelinks::FixtureRow>* rows,
                 int64_t nowUnix) {
  runFacts r;
  r.dir = path;
  int64_t newest = 0;
  // The directory's own time is the starting point, so that a run without any record still has an
  // age.
  if (auto info = platform::fs::Stat(dir, path); info.ok()) {
    newest = info->modified;
  }
  readText before = readRecord(dir, path, "before.json");
  readText result = readRecord(dir, path, "result.json");
  readText restored = readRecord(dir, path, "restored.json");
  // Only its presence matters: an uploaded.json that cannot be read counts as well.
  r.uploaded = readRecord(dir, path, "uploaded.json").state != Record::absent;
  for (const readText* t : {&before, &result, &restored}) {
    newest = std::max(newest, t->modified);
  }
  // A time ahead of nowUnix gives 0, not a negative age: now 1000 and newest 1010 make 0, now 1000
  // and newest 400 make 600.
  r.ageSeconds = std::max<int64_t>(0, nowUnix - newest);
  r.before = {before.state, before.error};
  r.result = {result.state, result.error};
  r.restored = {restored.state, restored.error};

  std::vector<fixturelinks::RecordedLink> plan;
  if (before.state == Record::valid) {
    auto parsed = fixturelinks::ParseEarlierRecord(before.text);
    if (!parsed.ok()) {
      r.before = {Record::invalid,
                  path + "/before.json: " + parsed.error().message()};
    } else if (parsed->Bucket != bucket) {
      r.before = {Record::invalid,
                  path + "/before.json: is for another bucket"};
    } else {
      for (auto& l : parsed->Links) {
        // Links that were already at the new URL are not the run's doing, so they count neither as
        // planned nor as restorable.
        if (!l.AlreadyNew) plan.push_back(std::move(l));
      }
    }
  }
  r.planned = static_cast<int64_t>(plan.size());
  if (r.before.state == Record::valid && rows != nullptr) {
    std::map<int64_t, const fixturelinks::FixtureRow*> byId;
    for (const fixturelinks::FixtureRow& row : *rows) {
      byId.emplace(row.ID, &row);
    }
    for (const fixturelinks::RecordedLink& l : plan) {
      auto row = byId.find(l.ID);
      // A profile that is gone, or whose public id is another one now, counts on neither side, so
      // atNew and atOld together may be less than planned.
      if (row == byId.end() || row->second->PublicID != l.PublicID) continue;
      const fixturelinks::LinkState state = l.stateOf(row->second->AvatarURL);
      // Adds 1 or 0. A link that is at neither of its two URLs raises neither count.
      r.atNew += state == fixturelinks::LinkState::New;
      r.atOld += state == fixturelinks::LinkState::Legacy;
    }
  }
  if (result.state == Record::valid) {
    // Without a sound before.json there is no plan to compare with, and result.json keeps the
    // state its reading gave it.
    std::string problem =
        r.before.state == Record::valid
            ? resultProblem(result.text, bucket, path, r.planned)
            : "";
    if (!problem.empty()) {
      r.result = {Record::invalid, path + "/result.json: " + problem};
    } else if (auto doc = platform::json::Parse(result.text); doc.ok()) {
      if (const Node* u = doc->find("updated")) r.updated = u->integer;
    }
  }
  // Needs the plan too, since each replacement is looked up in it.
  if (restored.state == Record::valid && r.before.state == Record::valid) {
    std::string problem = restoredProblem(restored.text, path, plan);
    if (!problem.empty()) {
      r.restored = {Record::invalid, path + "/restored.json: " + problem};
    }
  }
  return r;
}

// Rounds down, and changes to GiB only from 10 GiB on, so that small amounts keep their detail: 5
// GiB reads "5120 MiB", 10.5 GiB reads "10 GiB".
std::string size(uint64_t bytes) {
  constexpr uint64_t mib = 1024 * 1024;
  if (bytes >= 10 * 1024 * mib) {
    return std::to_string(bytes / (1024 * mib)) + " GiB";
  }
  return std::to_string(bytes / mib) + " MiB";
}

// Names in the order the runs were made: a run of digits compares as a
// number, so that "-10" comes after "-9" as a timestamp's fields do anyway.
bool madeBefore(const std::string& a, const std::string& b) {
  // i and j advance separately, because equal numbers may differ in length through leading zeros.
  // For "-9" and "-10" the hyphens match, then one digit against two puts "-9" first.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) {
        ++ei;
      }
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) {
        ++ej;
      }
      // The digits are compared as text and never converted, so a number of any length cannot
      // overflow. Without leading zeros the longer one is larger, and at equal length the text
      // order is the numeric order. One digit is kept, so "00" becomes "0".
      std::string_view na(a.data() + i, ei - i), nb(b.data() + j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // At least one name is used up here, and the one with nothing left comes first. Two equal names
  // give false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

// What the kernel keeps of the writing commands' names: 15 bytes.
constexpr std::string_view writers[] = {"migrate-test-av", "restore-test-av"};

}  // namespace

// Stops at one character, so "/" stays "/" and an empty name stays empty; "/www/backup/x//"
// becomes "/www/backup/x".
std::string runDirName(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// An empty set says that no writer holds anything, nullopt that this cannot be known. Callers must
// keep the two apart.
std::optional<std::set<std::pair<uint64_t, uint64_t>>> heldByWriters(
    const platform::fs::Root& root) {
  auto proc = root.openDirectory("/proc");
  if (!proc.ok()) return std::nullopt;
  // With hidepid the table shows only this user's processes; the first
  // process is then out of sight.
  if (auto init = platform::fs::OpenAt(*proc, "1", "/proc/1"); !init.ok()) {
    return std::nullopt;
  }
  auto names = platform::fs::ListAt(*proc, "/proc");
  if (!names.ok()) return std::nullopt;
  std::set<std::pair<uint64_t, uint64_t>> held;
  for (const std::string& pid : *names) {
    // Only the entries of /proc that are all digits are processes.
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      continue;
    }
    const std::string where = "/proc/" + pid;
    // A process that ended meanwhile is no writer.
    auto comm = platform::fs::OpenAt(*proc, pid + "/comm", where);
    if (!comm.ok()) continue;
    auto text = platform::fs::ReadAtMost(*comm, 64, 16, where);
    // Compares by prefix, as the kernel cuts the name to 15 bytes and ends the file with a
    // newline.
    if (!text.ok() || std::none_of(std::begin(writers), std::end(writers),
                                   [&](std::string_view w) {
                                     return text->starts_with(w);
                                   })) {
      continue;
    }
    auto fds = platform::fs::OpenDirectoryAt(*proc, pid + "/fd", where);
    if (!fds.ok()) {
      // The writer ended after its name was read and holds nothing any more. Any other failure,
      // such as another user's process, leaves its files unknown, and a partial set would pass for
      // a full one.
      if (fds.error().sys() == std::errc::no_such_file_or_directory) continue;
      return std::nullopt;
    }
    auto open = platform::fs::ListAt(*fds, where);
    if (!open.ok()) return std::nullopt;
    for (const std::string& fd : *open) {
      // A descriptor closed since the listing is simply left out.
      if (auto info = platform::fs::StatAt(*fds, fd, where); info.ok()) {
        held.emplace(info->device, info->inode);
      }
    }
  }
  return held;
}

// Goes from the shape to the values, and the first problem found is the one returned. dir must
// come without trailing slashes, since only the record's side is trimmed.
std::string resultProblem(std::string_view text, const std::string& bucket,
                          const std::string& dir, int64_t planned) {
  auto doc = platform::json::Parse(text);
  if (!doc.ok()) return doc.error().message();
  const Node& n = *doc;
  // Must stay the first test: once the keys are known to be there, the find calls after it can be
  // dereferenced.
  if (!n.hasExactlyKeys({"backup", "batch", "bucket", "globalConfigUnchanged",
                         "localOriginalsKept", "objects", "publicURLsVerified",
                         "updated", "users"}) ||
      !isText(n.find("backup")) || !isText(n.find("batch")) ||
      !isText(n.find("bucket")) ||
      n.find("updated")->kind != Node::Kind::Integer) {
    return "not a migration result record";
  }
  if (n.find("batch")->text != fixturelinks::Batch) {
    return "batch is not " + std::string(fixturelinks::Batch);
  }
  if (n.find("bucket")->text != bucket) return "is for another bucket";
  if (runDirName(n.find("backup")->text) != dir) {
    return "is for another run directory";
  }
  const int64_t allObjects =
      fixturelinks::ObjectCount(testusers::Avatars().size());
  // A migration covers the whole batch or does not count: every object must also have been
  // verified at its public URL.
  if (!isInt(n.find("users"), allProfiles) ||
      !isInt(n.find("objects"), allObjects) ||
      !isInt(n.find("publicURLsVerified"), allObjects)) {
    return "counts are not those of a whole migration";
  }
  // With 100 planned links and 99 updated the reason reads "updated 99, but before.json plans
  // 100".
  if (n.find("updated")->integer != planned) {
    return "updated " + std::to_string(n.find("updated")->integer) +
           ", but before.json plans " + std::to_string(planned);
  }
  return "";
}

// plan holds only the links the run was to switch. The record may list fewer of them, but none
// from outside the plan.
std::string restoredProblem(
    std::string_view text, const std::string& dir,
    const std::vector<fixturelinks::RecordedLink>& plan) {
  auto doc = platform::json::Parse(text);
  if (!doc.ok()) return doc.error().message();
  const Node& n = *doc;
  if (!n.hasExactlyKeys(
          {"backup", "batch", "restored", "users", "replacements"}) ||
      !isText(n.find("backup")) || !isText(n.find("batch")) ||
      n.find("restored")->kind != Node::Kind::Integer ||
      n.find("replacements")->kind != Node::Kind::Array) {
    return "not a restore record";
  }
  if (n.find("batch")->text != fixturelinks::Batch) {
    return "batch is not " + std::string(fixturelinks::Batch);
  }
  if (runDirName(n.find("backup")->text) != dir) {
    return "is for another run directory";
  }
  // Points into plan, which outlives the map.
  std::map<int64_t, const fixturelinks::RecordedLink*> planned;
  for (const auto& l : plan) planned.emplace(l.ID, &l);
  const std::vector<Node>& items = n.find("replacements")->items;
  // "restored" must equal the length of the list beside it; it is not compared with the size of
  // the plan.
  if (!isInt(n.find("users"), allProfiles) ||
      !isInt(n.find("restored"), static_cast<int64_t>(items.size()))) {
    return "counts do not agree";
  }
  for (const Node& r : items) {
    // May be null here; the test for the exact keys comes before the first use of id and returns
    // if the key is missing.
    const Node* id = r.find("id");
    if (!r.hasExactlyKeys({"id", "publicId", "fromUrl", "toUrl"}) ||
        id->kind != Node::Kind::Integer || !isText(r.find("fromUrl")) ||
        !isText(r.find("toUrl"))) {
      return "a replacement is not an object of id, publicId, fromUrl and "
             "toUrl";
    }
    auto p = planned.find(id->integer);
    // Both URLs are judged by the planned link itself, so a replacement that goes from legacy to
    // new fails as surely as an unknown profile.
    if (p == planned.end() ||
        p->second->stateOf(r.find("fromUrl")->text) !=
            fixturelinks::LinkState::New ||
        p->second->stateOf(r.find("toUrl")->text) !=
            fixturelinks::LinkState::Legacy) {
      return "profile " + std::to_string(id->integer) +
             " is not a link before.json planned";
    }
  }
  return "";
}

void readRuns(const platform::fs::Root& root, const std::string& bucket,
              const std::vector<fixturelinks::FixtureRow>* rows,
              int64_t nowUnix, facts& s, findings& f) {
  const std::string base(fixturelinks::BackupRoot);
  auto dir = root.openDirectoryNoFollow(base);
  if (!dir.ok()) {
    // The root is opened without following a link, so a link shows up as this error and is
    // reported as such, even if it leads to a directory.
    const std::error_code e = dir.error().sys();
    s.backupRoot.state =
        e == std::errc::no_such_file_or_directory       ? BackupRoot::missing
        : e == std::errc::too_many_symbolic_link_levels ? BackupRoot::link
        : e == std::errc::not_a_directory ? BackupRoot::notDirectory
                                          : BackupRoot::unread;
    s.runsError = dir.error().message();
    f.note("backup root: " + base + " is " +
           std::string(word(s.backupRoot.state)));
    return;
  }
  auto writable = platform::fs::WritableDir(*dir, base);
  auto free = platform::fs::FreeBytes(*dir, base);
  // On failure freeBytes keeps its -1, and the note says "unknown".
  if (free.ok()) s.backupRoot.freeBytes = static_cast<int64_t>(*free);
  s.backupRoot.state = !writable.ok() ? BackupRoot::unread
                       : *writable    ? BackupRoot::usable
                                      : BackupRoot::notWritable;
  f.note("backup root: " + base + ": a directory, " +
         (s.backupRoot.state == BackupRoot::usable
              ? std::string("writable")
              : std::string(word(s.backupRoot.state))) +
         ", " + (free.ok() ? size(*free) : std::string("unknown")) + " free");
  auto names = platform::fs::ListAt(*dir, base);
  if (!names.ok()) {
    s.runsError = names.error().message();
    f.note("backup root: " + s.runsError);
    return;
  }
  std::sort(names->begin(), names->end(), madeBefore);
  // Set even if no run is found: an empty list of runs then means that there are none, not that
  // the root could not be listed.
  s.runsListed = true;
  const auto held = heldByWriters(root);
  for (const std::string& name : *names) {
    if (!name.starts_with(fixturelinks::BackupPrefix)) continue;
    const std::string path = base + "/" + name;
    auto run = platform::fs::OpenDirectoryAt(*dir, name, path);
    if (!run.ok()) {
      // A file or a link with a run's name: nothing of ours.
      f.note("run " + path + ": not a directory; left alone");
      continue;
    }
    runFacts r = readRun(*run, path, bucket, rows, nowUnix);
    if (held) {
      auto info = platform::fs::Stat(*run, path);
      // A directory whose identity cannot be read counts as held, the cautious answer. When held
      // itself is nullopt, heldOpen stays unset.
      r.heldOpen = !info.ok() || held->count({info->device, info->inode}) > 0;
    }
    std::string records;
    // Builds a list such as "before, uploaded, result (unreadable)". A null rec stands for a file
    // of which only the presence is known.
    const auto add = [&records](const char* file, const recordFacts* rec) {
      if (rec != nullptr && rec->state == Record::absent) return;
      records +=
          (records.empty() ? "" : ", ") + std::string(file) +
          (rec != nullptr && rec->state == Record::invalid ? " (unreadable)"
                                                           : "");
    };
    add("before", &r.before);
    if (r.uploaded) add("uploaded", nullptr);
    add("result", &r.result);
    add("restored", &r.restored);
    f.note("run " + path + ": " + (records.empty() ? "no records" : records) +
           "; " + std::to_string(r.ageSeconds) + " s old");
    // Comes last, as r is moved from here and the note above still reads it.
    s.runs.push_back(std::move(r));
  }
}

}  // namespace check
