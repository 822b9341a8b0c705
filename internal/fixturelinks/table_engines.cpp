/*
 * Asks for the engine of each table in turn and returns at the first read error or first engine
 * other than InnoDB, so a later table may go unread.
 */
#include "fixturelinks/table_engines.hpp"

#include "platform/mysql/tables.hpp"

#include <string>

namespace fixturelinks {

using platform::error::Error;
using platform::error::Result;

Result<void> RequireTransactionalTables(platform::clock::Context& ctx,
                                        platform::mysql::Querier& db) {
  for (const char* table : {"users", "user_profiles"}) {
    auto engine = platform::mysql::TableEngine(ctx, db, table);
    if (!engine.ok()) return Error("cannot read table engines", engine.error());
    // A missing table is left to the fixture read, which reports it.
    if (!engine.value()) continue;
    // The match is exact: a name spelled "innodb" would be refused as well.
    if (*engine.value() != "InnoDB") {
      return Error(std::string("table ") + table +
                   " is not transactional (InnoDB); refusing to run, "
                   "nothing changed");
    }
  }
  return platform::error::Ok();
}

}  // namespace fixturelinks
