/*
 * Plays the avatar-link table for a scripted database, which picks an answer by a fragment of the
 * statement. BEGIN copies links to pending, the locking read and the update work on pending alone,
 * and COMMIT copies it back. Each fault function registers its own answer for one of these
 * statements, on a database that answer() has already set up.
 */
#include "tests/testbed/fixture_links.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace support {

using fakes::Answer;
using fakes::Statement;

ScriptedFixtureLinks::ScriptedFixtureLinks(
    const std::function<std::string(const SeedUser&)>& initial) {
  // Both maps get the same ids, which fixtureRows() relies on: its at() throws for a link without
  // a public id.
  for (const auto& u : FixtureUsers()) {
    links[u.id] = initial(u);
    publicIds[u.id] = *u.publicId;
  }
}

Answer ScriptedFixtureLinks::fixtureRows() const {
  std::vector<fakes::Row> rows;
  for (const auto& [id, url] : links) {
    rows.push_back({id, publicIds.at(id), url});
  }
  return Answer::Rows(rows);
}

Answer ScriptedFixtureLinks::lockingRead(const Statement& s) const {
  auto it = pending.find(std::get<int64_t>(s.params[0]));
  if (it == pending.end()) return Answer::Rows({});
  return Answer::Rows({{it->second}});
}

// Parameters are the new link, the id and the link expected now. With "a" stored, ("b", 5, "a")
// stores "b" and reports 1; repeated, it reports 0.
Answer ScriptedFixtureLinks::update(const Statement& s) {
  const auto& to = std::get<std::string>(s.params[0]);
  auto it = pending.find(std::get<int64_t>(s.params[1]));
  if (it == pending.end() || it->second != std::get<std::string>(s.params[2])) {
    return Answer::Affected(0);
  }
  it->second = to;
  return Answer::Affected(1);
}

void ScriptedFixtureLinks::answer(fakes::ScriptedDatabase& db) {
  db.on("information_schema.TABLES", Answer::Rows({{"BASE TABLE", "InnoDB"}}));
  db.on("ORDER BY u.id", [this](const Statement&) { return fixtureRows(); });
  db.on("BEGIN", [this](const Statement&) {
    // Overwrites whatever an abandoned transaction left behind; links never saw it.
    pending = links;
    return Answer();
  });
  db.on("FOR UPDATE", [this](const Statement& s) { return lockingRead(s); });
  db.on("UPDATE user_profiles SET",
        [this](const Statement& s) { return update(s); });
  db.on("COMMIT", [this](const Statement&) {
    links = pending;
    return Answer();
  });
}

void EditRowAfterThePlan(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t) {
  db.on("BEGIN", [tp = &t](const Statement&) {
    // Changed before the copy, so the transaction sees the edit and an update expecting the
    // planned link matches no row.
    tp->links[37] = "https://example.com/mine.png";
    tp->pending = tp->links;
    return Answer();
  });
}

void RefuseTheUpdate(fakes::ScriptedDatabase& db, ScriptedFixtureLinks&) {
  db.on("UPDATE user_profiles SET",
        Answer::Fails(platform::error::Error("sql: lock wait timeout")));
}

void UpdateNoRow(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t) {
  db.on("UPDATE user_profiles SET", [tp = &t](const Statement& s) {
    if (std::get<int64_t>(s.params[1]) == 64) return Answer::Affected(0);
    return tp->update(s);
  });
}

void RewriteAnUpdate(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t) {
  db.on("UPDATE user_profiles SET", [tp = &t](const Statement& s) {
    Answer a = tp->update(s);
    // The count still comes from update(), so only reading the row again reveals the change.
    if (std::get<int64_t>(s.params[1]) == 3) tp->pending[3] = "cut";
    return a;
  });
}

void RefuseTheCommit(fakes::ScriptedDatabase& db, ScriptedFixtureLinks&) {
  db.on("COMMIT", Answer::Fails(platform::error::Error("sql: deadlock")));
}

void LoseTheCommitAnswer(fakes::ScriptedDatabase& db, ScriptedFixtureLinks& t) {
  db.on("COMMIT", [tp = &t](const Statement&) {
    tp->links = tp->pending;
    return Answer::Fails(platform::error::Error("sql: connection lost"));
  });
}

void FailTheReadAfterTheCommit(fakes::ScriptedDatabase& db,
                               ScriptedFixtureLinks& t) {
  db.on("COMMIT", [dbp = &db, tp = &t](const Statement&) {
    tp->links = tp->pending;
    // Registered inside COMMIT so that earlier reads of the rows still succeed.
    dbp->on("ORDER BY u.id",
            Answer::Fails(platform::error::Error("sql: connection lost")));
    return Answer();
  });
}

void ExpectTransactionEnd(const fakes::ScriptedDatabase& db, bool commitSent) {
  EXPECT_EQ(db.count("COMMIT"), commitSent ? 1u : 0u);
  EXPECT_EQ(db.count("ROLLBACK"), commitSent ? 0u : 1u);
}

}  // namespace support
