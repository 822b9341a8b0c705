#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tests/fakes/scripted_db.hpp"
#include "tests/testbed/seed.hpp"

namespace support {

// The fixture users' avatar links as a table that a scripted database answers
// the commands' statements from, as the server would: the fixture-row read,
// the locking read and the guarded update. A transaction works on a copy
// (pending) that its COMMIT makes the table.
struct FixtureLinks {
  // Each fixture user starts at the link initial gives it.
  explicit FixtureLinks(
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

}  // namespace support
