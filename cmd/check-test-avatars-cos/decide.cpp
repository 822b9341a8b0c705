/*
 * Turns the collected facts into one verdict, with the reasons that block it, a next step for each
 * reason and caveats that do not block. decide() builds a decider for one call, which first gives
 * the objects and runs a state taken on their own, then goes through the database, settings,
 * links, objects, column and runs, adding to one shared decision. A run in progress, a failed
 * login or links that changed during the check end it early; otherwise finish() picks the verdict.
 * The order matters, because finish() reads what the earlier stages counted and named.
 */
#include "cmd/check-test-avatars-cos/decide.hpp"

#include "cmd/check-test-avatars-cos/database.hpp"
#include "cmd/check-test-avatars-cos/findings.hpp"

#include "fixturelinks/constants.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace check {
namespace {

// A request signed now is valid from a minute before this host's time to
// fourteen minutes after it; the object store refuses it outside that.
constexpr int64_t aheadLimitSeconds = 60;
// Both limits are inclusive, and a positive skew means this host is ahead: +60 s and -840 s still
// pass, +61 s and -841 s count as skewed.
constexpr int64_t behindLimitSeconds = 14 * 60;

// Only exactly 1 takes the singular, so 0 reads as a plural.
std::string count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Three items give "a, b and c", two give "a and b", one stands alone and an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The sign only picks the wording, and the caller completes the sentence with " the object
// store's": 75 gives "1 min 15 s ahead of", -900 gives "15 min 0 s behind".
std::string skewText(int64_t seconds) {
  const int64_t a = std::llabs(seconds);
  std::string t =
      a >= 60 ? std::to_string(a / 60) + " min " + std::to_string(a % 60) + " s"
              : std::to_string(a) + " s";
  return t + (seconds > 0 ? " ahead of" : " behind");
}

// A state one of our runs leaves its changes in, and that the links reflect.
bool significant(Run r) {
  // A state outside this list, such as neverCommitted or plannedNothing, says nothing about who
  // last changed the links, so runs() passes over it when it looks for the latest run.
  switch (r) {
    case Run::committed:
    case Run::undone:
    case Run::undoneUnrecorded:
    case Run::tookEffect:
    case Run::contradicted:
      return true;
    default:
      return false;
  }
}

// Judges one run from its own three records and from how many of its planned links the database
// now holds as new (atNew) or old (atOld). Later runs are not considered here; runs() corrects the
// result for them. The tests depend on their order, since each relies on the cases before it
// having returned.
Run rawRunState(const runFacts& r, int64_t limit, bool mayRun) {
  // One invalid record is enough: the run's counts and age are not used once its records cannot be
  // relied on.
  if (r.before.state == Record::invalid || r.result.state == Record::invalid ||
      r.restored.state == Record::invalid) {
    return Run::unreadable;
  }
  // before.json comes first in a run, so a directory without any record is empty, while a result
  // or restore record without it makes the run unreadable; firstError() words that case.
  if (r.before.state == Record::absent) {
    return r.result.state == Record::absent &&
                   r.restored.state == Record::absent
               ? Run::empty
               : Run::unreadable;
  }
  // The age must be strictly below the limit: a run exactly at the limit is judged by its links
  // instead. This stands before the planned test, so a young run that planned nothing still counts
  // as in progress.
  if (r.result.state == Record::absent && r.restored.state == Record::absent &&
      mayRun && r.ageSeconds < limit) {
    return Run::inProgress;
  }
  // Must come before the comparisons below: with 0 planned, atNew == planned would hold for 0 == 0
  // and the run would pass for one that switched links.
  if (r.planned == 0) return Run::plannedNothing;
  // Without result.json the links themselves tell whether the commit happened: of 100 planned, 100
  // at the new URL means it took effect, while 99 or fewer means it is taken as never committed. A
  // restore record without a result record contradicts itself.
  if (r.result.state == Record::absent) {
    if (r.restored.state != Record::absent) return Run::contradicted;
    return r.atNew == r.planned ? Run::tookEffect : Run::neverCommitted;
  }
  // A restore record promises that the planned links are old again; one link short of that is a
  // contradiction.
  if (r.restored.state == Record::valid) {
    return r.atOld == r.planned ? Run::undone : Run::contradicted;
  }
  // From here there is a result but no restore record. With 100 planned, 100 new is a commit that
  // still stands, 100 old is an undo nobody recorded, and 60 new with 40 old is a contradiction.
  if (r.atNew == r.planned) return Run::committed;
  if (r.atOld == r.planned) return Run::undoneUnrecorded;
  return Run::contradicted;
}

// Good for one run() call: the stages append to d_ and published_ without resetting them, so a
// second call would count and report twice.
class decider {
 public:
  // Keeps a reference, not a copy, so the facts must outlive the decider.
  explicit decider(const facts& s) : s_(s) {}

  // The returns that bypass finish() leave d_.verdict as decision initialises it, because finish()
  // alone assigns it.
  decision run() {
    // Object states are pushed in the order of s_.objects, and run states below in the order of
    // s_.runs; later stages pair a fact with its state by index.
    for (const objectFacts& o : s_.objects) {
      d_.objects.push_back(objectState(o));
    }
    for (const runFacts& r : s_.runs) {
      // A young directory without result.json is a run still working while
      // a migration or a restore holds it open, or when that cannot be seen.
      d_.runs.push_back(
          !s_.database.rowsRead
              ? Run::notJudged
              : rawRunState(r, s_.runLimitSeconds, r.heldOpen.value_or(true)));
    }
    if (inProgress()) return d_;
    if (!database()) return d_;
    // A settings failure still goes through finish(), which turns the reason just given into a
    // blocked verdict; links, objects and runs are left unjudged.
    if (!settings()) return finish();
    links();
    // links() has had its say by now, but states compared against rows that moved during the check
    // would mislead, so the later stages are skipped.
    if (!d_.reasons.empty() && changedUnderneath_) return d_;
    objects();
    linkUpdate();
    runs();
    return finish();
  }

 private:
  // The new reason starts with an empty follows list. Callers add to it, through the returned
  // reference or d_.reasons.back(), what went unchecked or failed as a consequence.
  reason& block(std::string text, std::string next) {
    d_.reasons.push_back({std::move(text), std::move(next), {}});
    return d_.reasons.back();
  }

  // A running migration or restore makes any verdict stale: it is the one
  // reason given.
  bool inProgress() {
    // A known holder outranks the guess from directory ages below, and it can be named by its pid.
    if (s_.holder) {
      block("a run is in progress (pid " + std::to_string(s_.holder->pid) +
                ", since " + s_.holder->since + ")",
            "wait for it to end, then check again (runbook 9.1)");
      d_.reasons.back().follows.push_back("nothing else was judged");
      return true;
    }
    // The first run found in progress is enough; further ones would add no other advice.
    for (size_t i = 0; i < s_.runs.size(); ++i) {
      if (d_.runs[i] != Run::inProgress) continue;
      block("a run may be in progress: " + s_.runs[i].dir + " (before.json " +
                std::to_string(s_.runs[i].ageSeconds) +
                " s old, no result.json)",
            "wait until it ends (at most 10 min), then check again "
            "(runbook 9.1)");
      d_.reasons.back().follows.push_back("nothing else was judged");
      return true;
    }
    return false;
  }

  // Returns false only for a failed login. Table, grant and row problems add their reasons and let
  // the check go on, so that one check reports as much as it can.
  bool database() {
    const databaseFacts& db = s_.database;
    if (db.login != Login::ok) {
      // A refusal line is the client's own: it ended the login before the
      // password could go where the DSN does not let it.
      block("database: " + loginFailure(db),
            !db.loginRefusalLine.empty()
                ? "set IM_DB_DSN's login parameters as the DSN notes say "
                  "(runbook 4)"
            : db.login == Login::refused
                ? "check the account and password in IM_DB_DSN (runbook 4)"
                : "start the database or check IM_DB_DSN (runbook 3)");
      d_.reasons.back().follows.push_back(
          "settings, media, objects and links not checked");
      return false;
    }
    // Remembers that a table was missing, because the link rows then probably could not be read
    // for that same cause.
    bool tablesMissing = false;
    for (const tableFacts& t : db.tables) {
      const std::string what = "database: table " + t.name;
      switch (t.engine) {
        case Engine::transactional:
          break;
        case Engine::other:
          block(what + " is " + t.engineName +
                    ", not transactional (InnoDB); the apply refuses it",
                "convert it to InnoDB (runbook 3)");
          break;
        case Engine::view:
          block(what + " is not a base table (a view?); the apply refuses it",
                "stop: this is not the application's database (runbook 3)");
          break;
        case Engine::missing:
          tablesMissing = true;
          block(what + " is missing or not visible to this account",
                "grant SELECT on it, or check IM_DB_DSN (runbook 3)");
          break;
        case Engine::unread:
          block("database: cannot read table engines",
                "check again; if it stays, see runbook 3");
          break;
      }
    }
    if (db.grants == Grants::missing) {
      block("database: the account lacks " + joined(db.missingGrants),
            "grant them as the preconditions show (runbook 3)");
    } else if (db.grants == Grants::unread) {
      block("database: cannot read the account's grants",
            "check again; if it stays, see runbook 3");
    }
    // After a missing table the row error is noted under the newest reason rather than counted as
    // a separate problem; otherwise it becomes a reason of its own.
    if (!db.rowsRead) {
      if (tablesMissing) {
        d_.reasons.back().follows.push_back("links: " + db.rowsError);
      } else {
        block("links: " + db.rowsError, "see runbook 8.5");
      }
    }
    // rowsChanged counts only when the second reading took place. The flag set here makes run()
    // stop after links().
    if (db.reread && db.rowsChanged) {
      changedUnderneath_ = true;
      block("links: the links changed while the check ran",
            "wait for the run or the edit to end, then check again "
            "(runbook 9.1)");
    }
    return true;
  }

  // Goes from the storage settings to the media set and then to the legacy URLs. The first two end
  // the stage when they are absent, since objects and new links cannot be judged without them.
  bool settings() {
    if (!s_.storage) {
      block("settings: " + s_.settingsError,
            "fix the storage settings (runbook 8.3)")
          .follows.push_back("media, objects and links not checked");
      return false;
    }
    if (!s_.assets) {
      block("media: " + s_.mediaError, "fix the media directory (runbook 8.4)")
          .follows.push_back("objects and links not checked");
      return false;
    }
    // Only a legacy URL that serves other bytes blocks at this point. One that is not the same for
    // another reason matters after an undo alone, and finish() looks at that.
    for (const mediaFacts& m : s_.media) {
      if (m.legacy == Legacy::otherBytes) {
        block("media: " + m.file +
                  ": the legacy URL serves another PNG than the local file",
              "stop: find the right files (runbook 10.1)");
      }
    }
    return true;
  }

  // The three tests are independent, so one set of links can give several reasons.
  void links() {
    if (!s_.links) return;
    const linkFacts& l = *s_.links;
    if (!l.other.empty()) {
      block("links: profiles holding neither link: " + idList(l.other),
            "stop: somebody changed these profiles (runbook 8.5)");
    }
    // The 100 in the text is written out while the test uses allProfiles; a change to one needs
    // the other changed too.
    if (l.users != allProfiles) {
      block("links: expected 100 fixture profiles; found " +
                std::to_string(l.users),
            "stop: the fixture users are not as seeded (runbook 8.5)");
    }
    // 60 new and 40 legacy links are mixed; 100 and 0 are not, whichever side holds the 100.
    if (l.legacy > 0 && l.fresh > 0) {
      block("links: mixed: " + std::to_string(l.fresh) + " at the new URL, " +
                std::to_string(l.legacy) + " at the legacy URL",
            "compare the database with before.json (runbook 11.2)");
    }
  }

  // Both counts must match: if one profile is missing or holds a foreign link, neither this nor
  // allNew() is true, and finish() cannot reach ready, restored or migrated.
  bool allLegacy() const {
    return s_.links && s_.links->users == allProfiles &&
           s_.links->legacy == allProfiles;
  }
  bool allNew() const {
    return s_.links && s_.links->users == allProfiles &&
           s_.links->fresh == allProfiles;
  }

  // Reports the objects that stand in the way and counts the others: toCreate for the absent ones,
  // published_ for those already public, which finish() needs later.
  void objects() {
    const bool skewed =
        s_.skewSeconds && (*s_.skewSeconds > aheadLimitSeconds ||
                           *s_.skewSeconds < -behindLimitSeconds);
    reason* clock = nullptr;
    // Given before the loop, so that refused lookups can be put down to the clock instead of each
    // raising a credentials reason. An unknown skew counts as no skew.
    if (skewed) {
      clock =
          &block("clock: this host's clock is " + skewText(*s_.skewSeconds) +
                     " the object store's; signed requests fail",
                 "set this host's clock (runbook 3)");
    }
    int64_t refusedLookups = 0;
    // A silent host is asked once: the objects it was not asked for only
    // follow from the first one it did not answer.
    reason* silentPublic = nullptr;
    reason* silentBucket = nullptr;
    int64_t notAskedPublic = 0, notAskedBucket = 0;
    for (size_t i = 0; i < s_.objects.size(); ++i) {
      const objectFacts& o = s_.objects[i];
      const std::string what = "object " + o.name + ": ";
      const ObjectState st = d_.objects[i];
      // An object that was not asked is folded in only once an earlier one has opened the
      // silent-bucket reason; without such a reason it goes through the switch and gets its own.
      if (st == ObjectState::unknown && o.lookup == Lookup::notAsked &&
          silentBucket != nullptr) {
        ++notAskedBucket;
        continue;
      }
      // The same folding for the public host. The state must be one of these two because
      // objectState() gives them when the public answer is notAsked.
      if ((st == ObjectState::absentServed || st == ObjectState::servedOther) &&
          o.answer == PublicAnswer::notAsked && silentPublic != nullptr) {
        ++notAskedPublic;
        continue;
      }
      switch (st) {
        case ObjectState::absent:
          ++d_.toCreate;
          break;
        case ObjectState::published:
          ++published_;
          break;
        case ObjectState::absentServed:
          block(what + "absent, yet its public URL " + answerText(o) +
                    "; the apply's public check would fail",
                "point the public base at the bucket, or purge the CDN "
                "(runbook 9.1)");
          // Only silence is remembered. A redirect or other bytes come from a host that does
          // answer, so they explain nothing about the next object.
          if (o.answer == PublicAnswer::noAnswer) {
            silentPublic = &d_.reasons.back();
          }
          break;
        case ObjectState::hidden:
          block(what + "private: byte-exact, public URL answers 403",
                "publish-test-avatars-objects ... dry run, then --apply "
                "(runbook 8.7.1)");
          break;
        case ObjectState::servedOther:
          block(what + "byte-exact, yet its public URL " + answerText(o),
                "point the public base at the bucket, or purge the CDN "
                "(runbook 9.1)");
          if (o.answer == PublicAnswer::noAnswer) {
            silentPublic = &d_.reasons.back();
          }
          break;
        case ObjectState::different:
          block(what + "other bytes than this media set's; never overwritten",
                "stop: find the right files (runbook 10.1)");
          break;
        case ObjectState::refused:
          // With a skewed clock a refusal is the expected outcome, so it is only counted here and
          // summed up under the clock reason after the loop.
          if (clock != nullptr) {
            ++refusedLookups;
            break;
          }
          block(what + "lookup refused: " + o.code,
                "check the credentials and the bucket's policy "
                "(runbook 8.7)");
          break;
        case ObjectState::unknown:
          block(what + "no answer to the lookup",
                "check the endpoint and the network, then check again "
                "(runbook 8.7)");
          silentBucket = &d_.reasons.back();
          break;
      }
    }
    if (silentPublic != nullptr && notAskedPublic > 0) {
      silentPublic->follows.push_back(
          count(notAskedPublic, "more public URL", "more public URLs") +
          " not asked (the host is silent)");
    }
    if (silentBucket != nullptr && notAskedBucket > 0) {
      silentBucket->follows.push_back(
          count(notAskedBucket, "more lookup", "more lookups") +
          " not asked (the host is silent)");
    }
    if (clock != nullptr && refusedLookups > 0) {
      clock->follows.push_back(
          count(refusedLookups, "refused lookup", "refused lookups"));
    }
    // Needs the loop's final count: with 8 objects and 6 published the text says "2 objects are".
    // Users already see the new URLs in this state, so an object that is not public is a broken
    // image.
    if (allNew() && published_ != static_cast<int64_t>(s_.objects.size())) {
      block("links: every link holds its new URL but " +
                count(static_cast<int64_t>(s_.objects.size()) - published_,
                      "object is", "objects are") +
                " not public and byte-exact",
            "make the objects public again (runbook 8.7.1)");
    }
  }

  // Each text continues the words "its public URL", so it has to start with a verb. Answers that
  // differ only by their HTTP status share the last return.
  static std::string answerText(const objectFacts& o) {
    switch (o.answer) {
      case PublicAnswer::exact:
        return "serves it";
      case PublicAnswer::otherBytes:
        return "answers 200 with other bytes";
      case PublicAnswer::redirect:
        return "answers " + std::to_string(o.publicStatus) + " (a redirect)";
      case PublicAnswer::noAnswer:
        return "gives no answer";
      case PublicAnswer::notAsked:
        return "was not asked (its host is silent)";
      case PublicAnswer::refused:
      case PublicAnswer::missing:
      case PublicAnswer::otherStatus:
        break;
    }
    return "answers " + std::to_string(o.publicStatus);
  }

  // The UPDATE the apply will send, predicted from what the account can see.
  void linkUpdate() {
    // No link at the legacy URL means there is no UPDATE left to predict.
    if (!s_.links || s_.links->legacy == 0 || !s_.assets) return;
    const databaseFacts& db = s_.database;
    // The longest URL decides for the whole batch: if it has 120 characters, a column of 120 holds
    // it and one of 119 blocks.
    size_t longest = 0;
    for (const fixturelinks::Asset& a : *s_.assets) {
      longest = std::max(longest, a.Image.URL.size());
    }
    // What the account cannot see is said on its own line, not here: only
    // what it can see and cannot prove harmless goes into the verdict.
    if (db.columnKnown && !db.columnText) {
      block("database: user_profiles.avatar_url is " + db.columnType +
                ", not a text column",
            "stop: this is not the application's schema (runbook 3)");
    } else if (db.columnKnown &&
               db.columnChars < static_cast<int64_t>(longest)) {
      // In strict sql_mode MySQL rejects a value that is too long, otherwise it truncates it with
      // a warning; either result blocks, and only the wording differs.
      block("database: user_profiles.avatar_url is " + db.columnType +
                "; the longest new URL has " + std::to_string(longest) +
                " characters" +
                (db.strict ? "; the UPDATE would fail"
                           : "; the links would be cut short"),
            "widen the column (runbook 3)");
    }
    // An unset list means the triggers could not be seen, an empty one that there are none;
    // neither adds a caveat here. The same holds for the CHECK constraints below.
    if (db.triggers && !db.triggers->empty()) {
      d_.caveats.push_back("link update not proven: trigger " +
                           joined(*db.triggers) + " on user_profiles");
    }
    if (db.checks && !db.checks->empty()) {
      d_.caveats.push_back("link update not proven: CHECK constraint " +
                           joined(*db.checks) + " on user_profiles");
    }
  }

  // Relies on s_.runs being ordered from oldest to newest, since a higher index is taken as a
  // later run. st refers to d_.runs itself, so the corrected states are also what the caller
  // receives.
  void runs() {
    const std::vector<runFacts>& rs = s_.runs;
    std::vector<Run>& st = d_.runs;
    // The latest run whose change or undo the links should show; what an
    // earlier one's records say, the later one has changed since.
    size_t latest = rs.size();
    // Counts down with the decrement inside the test, because an unsigned index would wrap below
    // 0. If nothing is found, latest stays rs.size(), which stands for "none" from here on.
    for (size_t i = rs.size(); i-- > 0;) {
      if (significant(st[i])) {
        latest = i;
        break;
      }
    }
    for (size_t i = 0; i < latest && latest < rs.size(); ++i) {
      // A run restored before a later one switched the links again now finds 0 of its 100 old
      // links; judged alone it is a contradiction, but the later run explains it.
      if (st[i] == Run::contradicted) st[i] = Run::superseded;
      // A later run that switched the links found them legacy: this one's
      // plan only matches what the later run did.
      if (st[i] == Run::tookEffect && st[latest] != Run::tookEffect) {
        st[i] = Run::neverCommitted;
      }
    }
    // An unreadable directory blocks wherever it stands in the order, since it may hide a change
    // the other runs do not explain.
    for (size_t i = 0; i < rs.size(); ++i) {
      if (st[i] == Run::unreadable) {
        block(firstError(rs[i]),
              "inspect the directory by hand (runbook 11.2)");
      }
    }
    if (latest < rs.size()) {
      const runFacts& r = rs[latest];
      switch (st[latest]) {
        case Run::committed:
          // The directory is named only when every profile agrees, because a run can match its own
          // plan while links outside that plan differ.
          if (allNew()) d_.changeDir = r.dir;
          break;
        case Run::undone:
        case Run::undoneUnrecorded:
          if (allLegacy()) d_.undoDir = r.dir;
          if (st[latest] == Run::undoneUnrecorded && s_.chosenDir == r.dir) {
            d_.caveats.push_back("no restored.json in " + r.dir +
                                 ": the undo left no record");
          }
          break;
        case Run::tookEffect: {
          // A later run that found every link switched and recorded it
          // accounts for the missing result.json.
          bool accounted = false;
          // Looks only at runs after the latest significant one. They changed no links, so one
          // with a valid result and nothing planned saw the switch as already done.
          for (size_t i = latest + 1; i < rs.size(); ++i) {
            accounted = accounted || (st[i] == Run::plannedNothing &&
                                      rs[i].result.state == Record::valid);
          }
          if (allNew()) d_.changeDir = r.dir;
          if (!accounted) {
            block(r.dir + ": the commit took effect but result.json is absent",
                  "run the apply again with a new directory; it finds every "
                  "link switched and records it (runbook 8.9)");
          }
          break;
        }
        case Run::contradicted:
          // A contradiction is worded by the record that makes the claim: a valid result without a
          // restore record promises new links, anything else is told from the restore record.
          if (r.result.state == Record::valid &&
              r.restored.state == Record::absent) {
            block(r.dir +
                      ": result.json says the links were switched, but "
                      "the database holds " +
                      std::to_string(r.atNew) + " of its " +
                      std::to_string(r.planned) + " new links",
                  "compare the database with before.json (runbook 11.2)");
          } else {
            block(r.dir +
                      ": restored.json says the links were restored, but "
                      "the database holds " +
                      std::to_string(r.atOld) + " of its " +
                      std::to_string(r.planned) + " old links",
                  "compare the database with before.json (runbook 11.2)");
          }
          break;
        default:
          break;
      }
    }
    // Has to come last: it compares the named run with changeDir or undoDir and uses the corrected
    // states.
    chosen(latest);
  }

  // --backup-dir names the run the operator means: it must be the one the
  // links show, or one that changed nothing.
  void chosen(size_t latest) {
    // Without --backup-dir there is nothing to compare, and below, a directory that is not among
    // the runs gives no reason either.
    if (s_.chosenDir.empty()) return;
    const std::vector<runFacts>& rs = s_.runs;
    size_t at = rs.size();
    for (size_t i = 0; i < rs.size(); ++i) {
      if (rs[i].dir == s_.chosenDir) at = i;
    }
    if (at == rs.size() || at == latest) return;
    // At most one of the two is set, since only the single latest run can fill them.
    const std::string other = !d_.changeDir.empty() ? d_.changeDir : d_.undoDir;
    const Run state = d_.runs[at];
    if (other.empty() || state == Run::unreadable) return;
    // A run that planned nothing fits links that are already switched: it found them that way.
    if (state == Run::plannedNothing && !d_.changeDir.empty()) return;
    // A run that changed nothing agrees with links an undo put back: they
    // are as it found them (the recovery of a failed apply starts here).
    const bool changedNothing = state == Run::neverCommitted ||
                                state == Run::empty ||
                                state == Run::plannedNothing;
    if (changedNothing && d_.changeDir.empty()) return;
    const std::string what = state == Run::neverCommitted || state == Run::empty
                                 ? "this run did not commit"
                                 : "this run is " + std::string(word(state));
    block(s_.chosenDir + ": " + what + "; the database holds the " +
              (!d_.changeDir.empty() ? "change" : "undo") + " of " + other,
          "check with --backup-dir=" + other + " (runbook 9)");
  }

  // Takes the records in the order a run writes them, so the earliest invalid one is reported. The
  // last return serves directories where each record reads well but before.json is absent.
  static std::string firstError(const runFacts& r) {
    for (const recordFacts* rec : {&r.before, &r.result, &r.restored}) {
      if (rec->state == Record::invalid) return rec->error;
    }
    return r.dir + ": records without before.json";
  }

  // Tests from the strictest outcome down: a reason given earlier blocks whatever the links look
  // like. Reasons added further down set the verdict by hand, because that first test has already
  // passed.
  decision finish() {
    if (!d_.reasons.empty()) {
      d_.verdict = Verdict::blocked;
      return d_;
    }
    if (allLegacy()) {
      // "restored" answers the question about the run named; without it, or
      // with another that changed nothing, the links are ready for a
      // migration, and the run lines name the undo.
      if (!d_.undoDir.empty() && s_.chosenDir == d_.undoDir) {
        // After an undo the legacy URLs are what users see.
        std::vector<std::string> unserved;
        // Anything but the same image counts as unserved here, including a legacy URL that gave no
        // usable answer.
        for (const mediaFacts& m : s_.media) {
          if (m.legacy != Legacy::same) unserved.push_back(m.file);
        }
        if (!unserved.empty()) {
          block("media: the restored links do not serve the image: " +
                    joined(unserved),
                "bring the legacy uploads back on the web host, or migrate "
                "again (runbook 11)");
          d_.verdict = Verdict::blocked;
          return d_;
        }
        d_.verdict = Verdict::restored;
      } else {
        d_.verdict = Verdict::ready;
      }
      // Equals allProfiles at this point and is set for restored as well as ready, because a new
      // migration can start from either.
      d_.toSwitch = s_.links->legacy;
      if (s_.backupRoot.state != BackupRoot::usable) {
        block(std::string(fixturelinks::BackupRoot) + " is " +
                  std::string(word(s_.backupRoot.state)) +
                  "; the apply's first write would fail",
              "create it as the preconditions show (runbook 3)");
        d_.verdict = Verdict::blocked;
        return d_;
      }
      // With no object public yet, no public answer has shown that the base URL leads to the
      // bucket. The caveat goes in front of those about the link update.
      if (published_ == 0) {
        d_.caveats.insert(d_.caveats.begin(),
                          "public base not yet proven: no object of the "
                          "batch is public");
      }
      return d_;
    }
    // Nothing is left to apply, so caveats gathered on the way no longer concern the operator.
    if (allNew()) {
      d_.verdict = Verdict::migrated;
      d_.caveats.clear();
      return d_;
    }
    // Mixed links, foreign links and a wrong number of profiles were blocked in links(), so this
    // catches what remains: link facts that are absent or counts that do not add up.
    block("links: the fixture links are in no state a run of ours leaves",
          "compare the database with before.json (runbook 11.2)");
    d_.verdict = Verdict::blocked;
    return d_;
  }

  const facts& s_;
  decision d_;
  // Stays 0 when objects() did not run, and is final only after its loop.
  int64_t published_ = 0;
  bool changedUnderneath_ = false;
};

}  // namespace

// The lookup in the bucket decides first; the public answer matters only for an object that is
// absent or byte-exact there.
ObjectState objectState(const objectFacts& o) {
  switch (o.lookup) {
    case Lookup::absent:
      // Only an answer a missing object gives leaves the apply's own public
      // check a chance.
      return o.answer == PublicAnswer::missing ||
                     o.answer == PublicAnswer::refused
                 ? ObjectState::absent
                 : ObjectState::absentServed;
    case Lookup::exact:
      // An exact object whose public URL gave no answer or was not asked ends as servedOther too;
      // objects() tells these apart again by o.answer.
      if (o.answer == PublicAnswer::exact) return ObjectState::published;
      if (o.answer == PublicAnswer::refused) return ObjectState::hidden;
      return ObjectState::servedOther;
    case Lookup::otherBytes:
      return ObjectState::different;
    case Lookup::refused:
      return ObjectState::refused;
    // Silence and not having asked give the same state, and objects() goes back to o.lookup to
    // fold the unasked ones together.
    case Lookup::noAnswer:
    case Lookup::notAsked:
      return ObjectState::unknown;
  }
  return ObjectState::unknown;
}

// The decider lives only for this call and the decision is returned by value, so nothing carries
// over to the next check.
decision decide(const facts& s) { return decider(s).run(); }

}  // namespace check
