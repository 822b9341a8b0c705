#pragma once

#include "tests/fakes/scripted_db.hpp"
#include "tests/testbed/seed.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace support {

// The fixture users' avatar links as a table that a scripted database answers
// the commands' statements from, as the server would: the fixture-row read,
// the locking read and the guarded update. A transaction works on a copy
// (pending) that its COMMIT makes the table.
struct ScriptedFixtureLinks {
  // Each fixture user starts at the link initial gives it.
  explicit ScriptedFixtureLinks(
      const std::function<std::string(const SeedUser&)>& initial);

  fakes::Answer fixtureRows() const;
  fakes::Answer lockingRead(const fakes::Statement& s) const;
  fakes::Answer update(const fakes::Statement& s);
  // Makes db answer from this table: InnoDB tables, the fixture rows, BEGIN,
  // the locking read, the update and COMMIT. The table must outlive db's use.
  void answer(fakes::ScriptedDatabase& db);

  std::map<int64_t, std::string> links;
  std::map<int64_t, std::string> pending;
  std::map<int64_t, std::string> publicIds;
};

// Faults of the checked link transaction that the migration and the restore
// meet alike, each set up on db answering from t: a row edited after the plan
// was read (37, at BEGIN), an UPDATE refused, an UPDATE that changes no row
// (64), an UPDATE that a trigger rewrites (3), a COMMIT refused, a COMMIT
// applied before its answer was lost, and the read after the COMMIT failing.
void EditRowAfterThePlan(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void RefuseTheUpdate(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void UpdateNoRow(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void RewriteAnUpdate(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void RefuseTheCommit(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void LoseTheCommitAnswer(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t);
void FailTheReadAfterTheCommit(fakes::ScriptedDatabase& db,
                               ScriptedFixtureLinks& t);

// How the link transaction ended under one of these faults, as the test
// expects it: one COMMIT if the fault lets it be sent, else none; rolled back
// on every way out before the commit, and only then.
void ExpectTransactionEnd(const fakes::ScriptedDatabase& db, bool commitSent);

}  // namespace support
