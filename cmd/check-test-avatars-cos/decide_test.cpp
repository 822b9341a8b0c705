// decide on a table of facts, without the sandbox: each row changes one
// thing in a clean state before a migration and names the verdict, the
// reasons and what the verdict line admits it could not prove.
#include "cmd/check-test-avatars-cos/decide.hpp"

#include "cmd/check-test-avatars-cos/database.hpp"
#include "cmd/check-test-avatars-cos/report.hpp"
#include "cmd/check-test-avatars-cos/runs.hpp"

#include "fixturelinks/fixture_identity.hpp"
#include "testusers/fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace check {
namespace {

// The facts in the table and the records given to resultProblem share this name; one case there
// changes its trailing digits to get a record of another bucket.
constexpr const char* bucket = "sorane-avatars-1250000000";
// Rows that use both directories list dirA first, as the earlier run, and dirB second, as the
// later one.
const std::string dirA = "/www/backup/sorane-cos-avatars-20270101T000000Z";
const std::string dirB = "/www/backup/sorane-cos-avatars-20270102T000000Z";

// The length matters to the column rows: 32 characters before the file name and 14 in a name such
// as 90002811-1.png make the 46 their texts quote. That fits varchar(255) but not varchar(40).
std::string newURL(const std::string& file) {
  return "https://cdn.sorane.test/avatars/" + file;
}

// Every fixture row at its legacy URL, the ten assets and their 20 absent
// objects, everything else as a well set-up host has it.
facts fresh() {
  facts s;
  s.bucket = bucket;
  databaseFacts& db = s.database;
  db.login = Login::ok;
  db.version = "8.0.36";
  db.tables = {{"users", Engine::transactional, "InnoDB"},
               {"user_profiles", Engine::transactional, "InnoDB"}};
  db.grants = Grants::proven;
  db.rowsRead = true;
  db.reread = true;
  db.columnKnown = true;
  db.columnText = true;
  db.columnType = "varchar(255)";
  db.columnChars = 255;
  db.strict = true;
  // An empty vector says the triggers were read and there are none. An unset optional, which one
  // row makes with reset(), says they could not be seen. The same goes for checks.
  db.triggers = std::vector<std::string>{};
  db.checks = std::vector<std::string>{};
  s.storage = fixturelinks::StorageTarget{};
  s.assets.emplace();
  for (const std::string& file : testusers::Avatars()) {
    fixturelinks::Asset a;
    a.File = file;
    a.Image.URL = newURL(file);
    s.assets->push_back(a);
    s.media.push_back({file, "", "", Legacy::same, 200});
    // Two objects carry each file name, so entries 2i and 2i+1 belong to file i: objects[2] is
    // 90002812-1.png and objects[5] is 90002813-1.png. The rows count on this order when they
    // expect a name in a reason.
    for (int i = 0; i < 2; ++i) {
      objectFacts o;
      o.name = file;
      o.lookup = Lookup::absent;
      o.answer = PublicAnswer::missing;
      o.publicStatus = 404;
      s.objects.push_back(o);
    }
  }
  const auto files = fixturelinks::AvatarFileByPublicID();
  int64_t id = 0;
  for (const auto& [publicId, file] : files) {
    db.rows.push_back({++id, publicId, fixturelinks::LegacyURL(file)});
  }
  // The order is users, legacy, new, then the ids at some other URL. The counts are set by hand,
  // not taken from db.rows, so a row that changes them must keep the sum right itself.
  s.links = linkFacts{100, 100, 0, {}};
  s.backupRoot = {BackupRoot::usable, 1 << 30};
  s.runsListed = true;
  return s;
}

void allNew(facts& s) {
  s.links = linkFacts{100, 0, 100, {}};
  for (objectFacts& o : s.objects) {
    o.lookup = Lookup::exact;
    o.answer = PublicAnswer::exact;
    o.publicStatus = 200;
  }
}

// The server refused the login: nothing after it was read.
void loginRefused(facts& s) {
  // The fresh value has to come first, since it clears the login state along with the tables,
  // grants and rows. Media, objects and runs stay filled in, so a row that expects the login as
  // its one reason also shows that they are not judged.
  s.database = databaseFacts{};
  s.database.login = Login::refused;
  s.database.errorNumber = 1045;
  s.storage.reset();
  s.assets.reset();
  s.links.reset();
}

// A run directory whose before.json planned every link.
runFacts run(const std::string& dir, Record result, Record restored,
             int64_t atNew, int64_t atOld) {
  // An age of 3600 s keeps a run without result.json from being reported as possibly in progress;
  // rows that want that reason set 30 or 5. atNew and atOld tell how many of the 100 planned links
  // the database now holds at their new and old URLs.
  runFacts r;
  r.dir = dir;
  r.before.state = Record::valid;
  r.result.state = result;
  r.restored.state = restored;
  r.uploaded = true;
  r.ageSeconds = 3600;
  r.planned = 100;
  r.atNew = atNew;
  r.atOld = atOld;
  // The count belongs to result.json, so without a valid record there is none to give and it stays
  // 0.
  r.updated = result == Record::valid ? 100 : 0;
  return r;
}

// A finished rerun that found every link switched already. run() fills in 100 for both counts, so
// planned and updated must both be set back, or the record would contradict its own plan.
runFacts plannedNothing(const std::string& dir) {
  runFacts r = run(dir, Record::valid, Record::absent, 0, 0);
  r.planned = 0;
  r.updated = 0;
  return r;
}

// make edits a fresh set of facts. An empty reasons list is a claim that there are none, while an
// empty line only leaves the verdict line unchecked.
struct row {
  const char* name;
  std::function<void(facts&)> make;
  Verdict verdict;
  // Each reason's text, in order; a line's next step is checked to name the
  // runbook.
  std::vector<std::string> reasons;
  std::string line = "";  // the verdict line, when it matters
};

// Many rows break several facts at once on purpose. The list of reasons must match whole and in
// order, so a mere consequence reported as a reason of its own fails the row just as a missing
// reason does.
TEST(decide, TableOfFactsAndVerdicts) {
  // 20 is two objects for each of the ten files. Rows where objects already exist spell out their
  // own count: one in place leaves 19 to create, all in place leave 0.
  const std::string ready20 =
      "verdict: ready to migrate (20 objects to create, 100 links to switch)";
  const std::string unproven =
      "; public base not yet proven: no object of the batch is public";
  const row rows[] = {
      {"a fresh bucket", [](facts&) {}, Verdict::ready, {}, ready20 + unproven},
      {"migrated",
       allNew,
       Verdict::migrated,
       {},
       "verdict: migrated and verified"},
      {"99 profiles, all legacy",
       [](facts& s) {
         s.links = linkFacts{99, 99, 0, {}};
       },
       Verdict::blocked,
       {"links: expected 100 fixture profiles; found 99"}},
      {"101 profiles, all new",
       [](facts& s) {
         // Every link is new and every object public here, so the count of 101 alone must block.
         allNew(s);
         s.links = linkFacts{101, 0, 101, {}};
       },
       Verdict::blocked,
       {"links: expected 100 fixture profiles; found 101"}},
      {"every link new but one object missing",
       [](facts& s) {
         allNew(s);
         // An absent object is no reason by itself, because the apply would create it. It blocks
         // here because the links already point at the new URLs, so the reason is given under
         // links and not under the object.
         s.objects[7].lookup = Lookup::absent;
         s.objects[7].answer = PublicAnswer::missing;
       },
       Verdict::blocked,
       {"links: every link holds its new URL but 1 object is not public and "
        "byte-exact"}},
      {"lookup refused with AccessDenied",
       [](facts& s) {
         s.objects[2].lookup = Lookup::refused;
         s.objects[2].code = "AccessDenied";
       },
       Verdict::blocked,
       {"object 90002812-1.png: lookup refused: AccessDenied"}},
      {"lookup refused with SlowDown",
       [](facts& s) {
         s.objects[0].lookup = Lookup::refused;
         s.objects[0].code = "SlowDown";
       },
       Verdict::blocked,
       {"object 90002811-1.png: lookup refused: SlowDown"}},
      {"lookup with no answer",
       [](facts& s) { s.objects[0].lookup = Lookup::noAnswer; },
       Verdict::blocked,
       {"object 90002811-1.png: no answer to the lookup"}},
      {"absent object whose public URL answers 200",
       [](facts& s) {
         s.objects[0].answer = PublicAnswer::otherBytes;
         s.objects[0].publicStatus = 200;
       },
       Verdict::blocked,
       {"object 90002811-1.png: absent, yet its public URL answers 200 with "
        "other bytes; the apply's public check would fail"}},
      {"absent objects behind a public host that does not resolve",
       [](facts& s) {
         // The first object holds the one request that got no answer. The other 19 were then not
         // asked and must not add 19 reasons.
         s.objects[0].answer = PublicAnswer::noAnswer;
         s.objects[0].publicStatus = 0;
         for (size_t i = 1; i < s.objects.size(); ++i) {
           s.objects[i].answer = PublicAnswer::notAsked;
         }
       },
       Verdict::blocked,
       {"object 90002811-1.png: absent, yet its public URL gives no answer; "
        "the apply's public check would fail"}},
      {"absent object whose public URL redirects",
       [](facts& s) {
         s.objects[0].answer = PublicAnswer::redirect;
         s.objects[0].publicStatus = 302;
       },
       Verdict::blocked,
       {"object 90002811-1.png: absent, yet its public URL answers 302 (a "
        "redirect); the apply's public check would fail"}},
      {"absent objects in a private bucket (403)",
       [](facts& s) {
         // A refusal for an object that does not exist is as harmless as a 404, so the verdict
         // stays ready. It still proves nothing about the public base, so that caveat remains.
         for (objectFacts& o : s.objects) o.answer = PublicAnswer::refused;
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"one public object proves the public base",
       [](facts& s) {
         // One byte-exact object that the public can read is enough to drop the caveat about the
         // public base for the whole batch, and it leaves 20 - 1 = 19 objects to create.
         s.objects[0].lookup = Lookup::exact;
         s.objects[0].answer = PublicAnswer::exact;
       },
       Verdict::ready,
       {},
       "verdict: ready to migrate (19 objects to create, 100 links to "
       "switch)"},
      {"object left private",
       [](facts& s) {
         s.objects[0].lookup = Lookup::exact;
         // The same refusal that is accepted for an absent object blocks for a present one: the
         // bytes are right, but a link to it would not load.
         s.objects[0].answer = PublicAnswer::refused;
       },
       Verdict::blocked,
       {"object 90002811-1.png: private: byte-exact, public URL answers 403"}},
      {"a CDN serving other bytes at a present object's URL",
       [](facts& s) {
         allNew(s);
         // One fault gives two reasons, since the object's own answer is wrong and the links
         // already lead to it. Compare the missing object above, which gives the links reason
         // only.
         s.objects[5].answer = PublicAnswer::otherBytes;
       },
       Verdict::blocked,
       {"object 90002813-1.png: byte-exact, yet its public URL answers 200 "
        "with other bytes",
        "links: every link holds its new URL but 1 object is not public and "
        "byte-exact"}},
      {"other bytes in the bucket",
       [](facts& s) { s.objects[1].lookup = Lookup::otherBytes; },
       Verdict::blocked,
       {"object 90002811-1.png: other bytes than this media set's; never "
        "overwritten"}},
      {"Aria refused as MyISAM is",
       [](facts& s) {
         s.database.tables[1] = {"user_profiles", Engine::other, "Aria"};
       },
       Verdict::blocked,
       {"database: table user_profiles is Aria, not transactional (InnoDB); "
        "the apply refuses it"}},
      {"a view",
       [](facts& s) {
         s.database.tables[0] = {"users", Engine::view, ""};
       },
       Verdict::blocked,
       {"database: table users is not a base table (a view?); the apply "
        "refuses it"}},
      {"missing table: the fixture read only follows",
       [](facts& s) {
         // Without the table the rows cannot be read and the links cannot be counted, so those
         // facts are set as they would follow. Only the table may be named; rowsError must not
         // turn up as a second reason.
         s.database.tables[0] = {"users", Engine::missing, ""};
         s.database.rowsRead = false;
         s.database.rowsError = "cannot load fixture profiles";
         s.links.reset();
       },
       Verdict::blocked,
       {"database: table users is missing or not visible to this account"}},
      {"missing grants",
       [](facts& s) {
         s.database.grants = Grants::missing;
         s.database.missingGrants = {"UPDATE on user_profiles.avatar_url"};
       },
       Verdict::blocked,
       {"database: the account lacks UPDATE on user_profiles.avatar_url"}},
      {"column too short, strict",
       [](facts& s) {
         // The two fields describe one column and change together: the text quotes the type, and
         // 40 is the limit that a URL of 46 characters exceeds by 6.
         s.database.columnType = "varchar(40)";
         s.database.columnChars = 40;
       },
       Verdict::blocked,
       {"database: user_profiles.avatar_url is varchar(40); the longest new "
        "URL has 46 characters; the UPDATE would fail"}},
      {"column too short, not strict",
       [](facts& s) {
         s.database.columnType = "varchar(40)";
         s.database.columnChars = 40;
         // Strict mode decides only how the failure is told. With it the server rejects a value
         // that is too long; without it the value is stored cut. Both block.
         s.database.strict = false;
       },
       Verdict::blocked,
       {"database: user_profiles.avatar_url is varchar(40); the longest new "
        "URL has 46 characters; the links would be cut short"}},
      {"column not visible, a trigger and a CHECK constraint",
       [](facts& s) {
         // The unseen column adds nothing to the verdict line, while the trigger and the
         // constraint add a caveat each. Neither blocks, because only a real UPDATE would show
         // whether they interfere.
         s.database.columnKnown = false;
         s.database.triggers = std::vector<std::string>{"keep (BEFORE UPDATE)"};
         s.database.checks = std::vector<std::string>{"avatar_https"};
       },
       Verdict::ready,
       {},
       ready20 + unproven +
           "; link update not proven: trigger keep (BEFORE UPDATE) on "
           "user_profiles; link update not proven: CHECK constraint "
           "avatar_https on user_profiles"},
      {"grants that show neither the column, the triggers nor the checks",
       [](facts& s) {
         // Unset differs from the empty vectors of fresh(), yet the verdict line is the same as
         // for a fresh bucket: what could not be seen neither blocks nor shows there.
         s.database.columnKnown = false;
         s.database.triggers.reset();
         s.database.checks.reset();
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"no /www/backup",
       [](facts& s) { s.backupRoot.state = BackupRoot::missing; },
       Verdict::blocked,
       {"/www/backup is missing; the apply's first write would fail"}},
      {"legacy host serving its web page, before a migration",
       [](facts& s) {
         // A legacy host that serves no image does not stop a migration away from it. After a
         // restore the links depend on that host again, and a legacy URL that fails then blocks.
         for (mediaFacts& m : s.media) m.legacy = Legacy::notImage;
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"legacy URL serving another PNG",
       [](facts& s) { s.media[4].legacy = Legacy::otherBytes; },
       Verdict::blocked,
       {"media: 90002815-1.png: the legacy URL serves another PNG than the "
        "local file"}},
      {"restored",
       [](facts& s) {
         // The verdict needs more than this record: the run must be the chosen one and the
         // database must hold its 100 old links. The same run without chosenDir gives ready in a
         // later row.
         s.runs = {run(dirA, Record::valid, Record::valid, 0, 100)};
         s.chosenDir = dirA;
         for (objectFacts& o : s.objects) {
           o.lookup = Lookup::exact;
           o.answer = PublicAnswer::exact;
         }
       },
       Verdict::restored,
       {},
       "verdict: restored"},
      {"restored links that point at nothing",
       [](facts& s) {
         s.runs = {run(dirA, Record::valid, Record::valid, 0, 100)};
         s.chosenDir = dirA;
         for (mediaFacts& m : s.media) m.legacy = Legacy::unreachable;
         s.media[0].legacy = Legacy::same;
       },
       Verdict::blocked,
       [] {
         // Builds the list as the reason words it, with commas and an "and" before the last name,
         // so three names would read "a, b and c". It starts at 1 because media[0] still serves
         // its image, which leaves nine names.
         std::string files;
         for (size_t i = 1; i < testusers::Avatars().size(); ++i) {
           files += (i == 1                                 ? ""
                     : i + 1 == testusers::Avatars().size() ? " and "
                                                            : ", ") +
                    testusers::Avatars()[i];
         }
         return std::vector<std::string>{
             "media: the restored links do not serve the image: " + files};
       }()},
      {"an undo that left no record",
       [](facts& s) {
         // With a valid result.json and all 100 old links back in place, the database itself shows
         // the undo, so the lost record costs only a caveat. The objects are still absent as in
         // fresh(), hence the caveat about the public base as well.
         s.runs = {run(dirA, Record::valid, Record::absent, 0, 100)};
         s.chosenDir = dirA;
       },
       Verdict::restored,
       {},
       "verdict: restored; public base not yet proven: no object of the "
       "batch is public; no restored.json in " +
           dirA + ": the undo left no record"},
      {"restored.json of an earlier cycle, before a second migration",
       [](facts& s) {
         allNew(s);
         // Both runs planned the same 100 links, so each counts 100 at the new URL and the counts
         // cannot tell them apart. The records can: dirA was restored once, so the present change
         // belongs to dirB.
         s.runs = {run(dirA, Record::valid, Record::valid, 100, 0),
                   run(dirB, Record::valid, Record::absent, 100, 0)};
         s.chosenDir = dirA;
       },
       Verdict::blocked,
       {dirA + ": this run is superseded; the database holds the change of " +
        dirB}},
      {"the same state checked with the later directory",
       [](facts& s) {
         allNew(s);
         s.runs = {run(dirA, Record::valid, Record::valid, 100, 0),
                   run(dirB, Record::valid, Record::absent, 100, 0)};
         // The chosen directory is the only difference from the row before, and it alone turns
         // blocked into migrated.
         s.chosenDir = dirB;
       },
       Verdict::migrated,
       {},
       "verdict: migrated and verified"},
      {"restored.json while the links are new",
       [](facts& s) {
         allNew(s);
         // The record is the one dirA had in the superseded row, but no later run explains the new
         // links here, so it contradicts the database.
         s.runs = {run(dirA, Record::valid, Record::valid, 100, 0)};
       },
       Verdict::blocked,
       {dirA + ": restored.json says the links were restored, but the "
               "database holds 0 of its 100 old links"}},
      {"result.json while the links are legacy, and a rerun's undo",
       [](facts& s) {
         // The run's counts and the link counts agree, 40 + 60 = 100. The mixed links and the
         // record that claims all 100 are separate findings, so both are given.
         s.runs = {run(dirA, Record::valid, Record::absent, 40, 60)};
         s.links = linkFacts{100, 60, 40, {}};
       },
       Verdict::blocked,
       {"links: mixed: 40 at the new URL, 60 at the legacy URL",
        dirA + ": result.json says the links were switched, but the database "
               "holds 40 of its 100 new links"}},
      {"a run that may be in progress",
       [](facts& s) {
         runFacts r = run(dirA, Record::absent, Record::absent, 0, 100);
         r.ageSeconds = 30;
         s.runs = {r};
         // Changed links block when they stand alone, as a later row shows. Beside a run that may
         // still be writing they follow from it and must not be listed.
         s.database.rowsChanged = true;
       },
       Verdict::blocked,
       {"a run may be in progress: " + dirA +
        " (before.json 30 s old, no result.json)"}},
      {"a rerun still working that plans nothing",
       [](facts& s) {
         allNew(s);
         runFacts r = plannedNothing(dirA);
         // plannedNothing() gives a finished run, so its record is taken away and its age lowered.
         // The links and objects would otherwise pass as migrated, which shows that a possible run
         // comes first.
         r.result.state = Record::absent;
         r.ageSeconds = 5;
         s.runs = {r};
       },
       Verdict::blocked,
       {"a run may be in progress: " + dirA +
        " (before.json 5 s old, no result.json)"}},
      {"a young directory that no migration or restore holds open",
       [](facts& s) {
         runFacts r = run(dirA, Record::absent, Record::absent, 0, 100);
         r.ageSeconds = 30;
         // The age is the same 30 s that blocks above. Knowing that no process has the directory
         // open overrules it.
         r.heldOpen = false;
         s.runs = {r};
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"run directories while the login fails",
       [](facts& s) {
         s.runs = {run(dirA, Record::valid, Record::absent, 0, 0)};
         // The runs stay in place after this call. Since no links were read, the zeros in dirA's
         // counts must not be held against its result.json.
         loginRefused(s);
       },
       Verdict::blocked,
       {"database: login refused by the server (error 1045)"}},
      {"the run lock held",
       [](facts& s) {
         // The login fails too, but a run known to be at work is the only reason given.
         s.holder = holderFacts{4242, "2027-01-04T14:00:00Z"};
         s.database.login = Login::refused;
       },
       Verdict::blocked,
       {"a run is in progress (pid 4242, since 2027-01-04T14:00:00Z)"}},
      {"a commit that took effect without result.json",
       [](facts& s) {
         allNew(s);
         // All 100 planned links are at their new URLs and there is no other run to have put them
         // there, so the commit is credited to dirA despite the absent record.
         s.runs = {run(dirA, Record::absent, Record::absent, 100, 0)};
       },
       Verdict::blocked,
       {dirA + ": the commit took effect but result.json is absent"}},
      {"the same, and the rerun that found every link switched",
       [](facts& s) {
         allNew(s);
         // dirA is the same run as in the row before. The rerun has a valid result for a state
         // where nothing was left to switch, so choosing it clears the block.
         s.runs = {run(dirA, Record::absent, Record::absent, 100, 0),
                   plannedNothing(dirB)};
         s.chosenDir = dirB;
       },
       Verdict::migrated,
       {},
       "verdict: migrated and verified"},
      {"a run that never committed, chosen, beside the committed one",
       [](facts& s) {
         allNew(s);
         s.runs = {run(dirA, Record::valid, Record::absent, 100, 0),
                   run(dirB, Record::absent, Record::absent, 0, 0)};
         s.chosenDir = dirB;
       },
       Verdict::blocked,
       {dirB + ": this run did not commit; the database holds the change of " +
        dirA}},
      {"an interrupted run before the one that committed",
       [](facts& s) {
         allNew(s);
         // dirA looks like the lone unrecorded commit above, with 100 links at the new URL. Here
         // dirB has a result.json for the same links, so the change is credited to dirB and dirA
         // counts as not committed.
         s.runs = {run(dirA, Record::absent, Record::absent, 100, 0),
                   run(dirB, Record::valid, Record::absent, 100, 0)};
         s.chosenDir = dirA;
       },
       Verdict::blocked,
       {dirA + ": this run did not commit; the database holds the change of " +
        dirB}},
      {"a failed run chosen after an earlier cycle's undo",
       [](facts& s) {
         s.runs = {run(dirA, Record::valid, Record::valid, 0, 100),
                   run(dirB, Record::absent, Record::absent, 0, 100)};
         s.chosenDir = dirB;
         // The objects uploaded by the earlier cycle outlive its undo, so there is nothing to
         // create and the public base is proven. The chosen run is dirB, not the undone dirA, so
         // the verdict is ready and not restored.
         for (objectFacts& o : s.objects) {
           o.lookup = Lookup::exact;
           o.answer = PublicAnswer::exact;
         }
       },
       Verdict::ready,
       {},
       "verdict: ready to migrate (0 objects to create, 100 links to "
       "switch)"},
      {"the undo, checked without a directory",
       [](facts& s) {
         s.runs = {run(dirA, Record::valid, Record::valid, 0, 100)};
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"a run that never committed, and nothing else",
       [](facts& s) {
         s.runs = {run(dirA, Record::absent, Record::absent, 0, 100)};
         s.chosenDir = dirA;
       },
       Verdict::ready,
       {},
       ready20 + unproven},
      {"a result.json that is cut short",
       [](facts& s) {
         allNew(s);
         runFacts r = run(dirA, Record::invalid, Record::absent, 100, 0);
         // The message already starts with the path, and the reason must pass it on unchanged,
         // without the directory put in front again.
         r.result.error = dirA + "/result.json: invalid JSON at offset 12";
         s.runs = {r};
       },
       Verdict::blocked,
       {dirA + "/result.json: invalid JSON at offset 12"}},
      {"wrong password",
       loginRefused,
       Verdict::blocked,
       {"database: login refused by the server (error 1045)"}},
      {"links that changed while the check ran",
       [](facts& s) {
         s.database.rowsChanged = true;
         // In a steady state this refused lookup would be a reason of its own, so its absence from
         // the list is part of what the row checks.
         s.objects[0].lookup = Lookup::refused;
       },
       Verdict::blocked,
       {"links: the links changed while the check ran"}},
      {"clock 20 minutes behind: the refused lookups follow from it",
       [](facts& s) {
         // Negative means this host is behind: -20 * 60 is -1200 s, told as 20 min 0 s. The 20
         // refusals below would otherwise give a reason for each object.
         s.skewSeconds = -20 * 60;
         for (objectFacts& o : s.objects) {
           o.lookup = Lookup::refused;
           o.code = "AccessDenied";
         }
       },
       Verdict::blocked,
       {"clock: this host's clock is 20 min 0 s behind the object store's; "
        "signed requests fail"}},
      {"clock 30 s ahead: no block",
       [](facts& s) { s.skewSeconds = 30; },
       Verdict::ready,
       {},
       ready20 + unproven},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from facts built anew, so one row's changes cannot reach the next. The
    // checks are EXPECTs, so a failing row does not stop the rows after it.
    facts s = fresh();
    r.make(s);
    const decision d = decide(s);
    // Comparing the words makes a failure print the verdict's name instead of a raw enum value.
    EXPECT_EQ(word(d.verdict), word(r.verdict));
    std::vector<std::string> texts;
    for (const reason& why : d.reasons) {
      texts.push_back(why.text);
      // This holds for each reason that any row brings up, so a new reason needs a next step that
      // ends with its runbook section in parentheses.
      EXPECT_NE(why.next.find("(runbook "), std::string::npos) << why.next;
      EXPECT_EQ(why.next.back(), ')') << why.next;
    }
    EXPECT_EQ(texts, r.reasons);
    if (!r.line.empty()) {
      EXPECT_EQ(verdictLine(d), r.line);
    }
  }
}

// The table compares only the reasons' texts, so the next steps and the follows lists are pinned
// here word for word.
TEST(decide, ConsequencesAreMarkedNotGivenAsReasons) {
  facts s = fresh();
  loginRefused(s);
  decision d = decide(s);
  ASSERT_EQ(d.reasons.size(), 1u);
  EXPECT_EQ(d.reasons[0].next,
            "check the account and password in IM_DB_DSN (runbook 4)");
  EXPECT_EQ(d.reasons[0].follows,
            std::vector<std::string>{"settings, media, objects and links "
                                     "not checked"});

  s = fresh();
  s.objects[0].answer = PublicAnswer::noAnswer;
  for (size_t i = 1; i < s.objects.size(); ++i) {
    s.objects[i].answer = PublicAnswer::notAsked;
  }
  d = decide(s);
  ASSERT_EQ(d.reasons.size(), 1u);
  EXPECT_EQ(d.reasons[0].follows,
            std::vector<std::string>{
                "19 more public URLs not asked (the host is silent)"});

  s = fresh();
  s.skewSeconds = -20 * 60;
  // No code is set, unlike in the table's row, and the lookups are still gathered into one line:
  // the skew explains a refusal whatever its code.
  for (objectFacts& o : s.objects) o.lookup = Lookup::refused;
  d = decide(s);
  ASSERT_EQ(d.reasons.size(), 1u);
  EXPECT_EQ(d.reasons[0].follows,
            std::vector<std::string>{"20 refused lookups"});

  // The private object's next step is the publisher's.
  s = fresh();
  s.objects[0].lookup = Lookup::exact;
  s.objects[0].answer = PublicAnswer::refused;
  d = decide(s);
  ASSERT_EQ(d.reasons.size(), 1u);
  EXPECT_EQ(d.reasons[0].next,
            "publish-test-avatars-objects ... dry run, then --apply "
            "(runbook 8.7.1)");
}

// Looks past the verdict at the role each run gets. d.runs keeps the order of s.runs, so the
// expected lists read dirA, then dirB.
TEST(decide, RunDirectoriesNameTheChangeAndTheUndo) {
  facts s = fresh();
  allNew(s);
  s.runs = {run(dirA, Record::valid, Record::valid, 100, 0),
            run(dirB, Record::valid, Record::absent, 100, 0)};
  decision d = decide(s);
  EXPECT_EQ(d.changeDir, dirB);
  // The qualification is needed: inside a TEST body a plain Run would find the member function of
  // testing::Test first.
  EXPECT_EQ(d.runs, (std::vector<check::Run>{check::Run::superseded,
                                             check::Run::committed}));

  s = fresh();
  // Both runs count 100 links at the old URL, but only dirA has records of a change and its undo.
  // dirB never changed anything, so the undo is not credited to it.
  s.runs = {run(dirA, Record::valid, Record::valid, 0, 100),
            run(dirB, Record::absent, Record::absent, 0, 100)};
  s.chosenDir = dirA;
  d = decide(s);
  EXPECT_EQ(d.undoDir, dirA);
  EXPECT_EQ(d.runs, (std::vector<check::Run>{check::Run::undone,
                                             check::Run::neverCommitted}));
  EXPECT_EQ(word(d.verdict), "restored");

  // Without the fixture rows no run is judged: its records say nothing
  // about links that were not read.
  s.database.rowsRead = false;
  // The runs and chosenDir are kept from the case above, so the lost roles and the empty undoDir
  // come from the unread rows alone.
  s.database.rowsError = "cannot load fixture profiles";
  s.links.reset();
  d = decide(s);
  EXPECT_EQ(d.runs, (std::vector<check::Run>{check::Run::notJudged,
                                             check::Run::notJudged}));
  EXPECT_TRUE(d.undoDir.empty());
}

// The flag tells whether SELECT is enough for the locking read. When it is false, users needs one
// more privilege, which the runbook's account gets from LOCK TABLES.
TEST(missingGrants, TheRunbooksAccountAndWhatEachServerNeeds) {
  const std::vector<grantRow> runbook{
      {"system_configs", "", "SELECT"}, {"users", "", "SELECT"},
      {"user_profiles", "", "SELECT"},  {"user_profiles", "", "UPDATE"},
      {"", "", "LOCK TABLES"},
  };
  EXPECT_TRUE(missingGrants(runbook, false).empty());
  // Leaves out the last row, LOCK TABLES. Only users is then reported, because user_profiles still
  // has UPDATE, which also allows the locking read.
  std::vector<grantRow> noLock(runbook.begin(), runbook.end() - 1);
  EXPECT_EQ(missingGrants(noLock, false),
            (std::vector<std::string>{
                "UPDATE, DELETE or LOCK TABLES on users (the locking read)"}));
  EXPECT_TRUE(missingGrants(noLock, true).empty());
  // UPDATE of the one column is enough; of another column it is not.
  std::vector<grantRow> column = noLock;
  // Index 3 is the UPDATE row of user_profiles, so the table-wide grant is replaced by one on a
  // single column and not joined by it.
  column[3] = {"user_profiles", "avatar_url", "UPDATE"};
  EXPECT_TRUE(missingGrants(column, true).empty());
  column[3] = {"user_profiles", "nickname", "UPDATE"};
  EXPECT_EQ(missingGrants(column, true),
            std::vector<std::string>{"UPDATE on user_profiles.avatar_url"});
  // With the flag true, an account without grants lacks what noLock lists: SELECT on three tables
  // and UPDATE on the avatar column.
  EXPECT_EQ(missingGrants({}, true).size(), 4u);
}

// Each case spoils one thing in a good record and expects the first words a maintainer would read
// about it; an empty problem means the record is accepted.
TEST(resultProblem, RefusesRecordsThatAreNotThisRunsWholeMigration) {
  // The backup path ends in a slash while resultProblem is given dirA without one, so the accepted
  // case also shows that the slash is tolerated.
  const std::string good =
      R"({"backup":")" + dirA +
      R"(/","batch":"cn-adults-20260831-v1","bucket":"sorane-avatars-1250000000","globalConfigUnchanged":true,"localOriginalsKept":true,"objects":20,"publicURLsVerified":20,"updated":100,"users":100})";
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    // Replaces the first match only. The searched text must occur in the record, or replace()
    // throws and the test stops instead of passing on an unchanged record.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text;
    int64_t planned;
    std::string problem;
  } cases[] = {
      {good, 100, ""},
      {"", 100, "invalid JSON at offset 0"},
      {good.substr(0, 40), 100, "invalid JSON at offset 40"},
      {with("1250000000", "1250000001"), 100, "is for another bucket"},
      {with("20270101", "20270102"), 100, "is for another run directory"},
      {with("\"users\":100", "\"users\":99"), 100,
       "counts are not those of a whole migration"},
      {good, 0, "updated 100, but before.json plans 0"},
      {"[]", 100, "not a migration result record"},
  };
  // The record cut at 40 characters ends inside the backup path, so the error lies at the end of
  // the input, offset 40. The intact record with a plan of 0 fails only on its updated count.
  for (const auto& c : cases) {
    EXPECT_EQ(resultProblem(c.text, bucket, dirA, c.planned), c.problem)
        << c.text;
  }
}

}  // namespace
}  // namespace check
