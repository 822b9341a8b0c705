#pragma once

#include "cmd/migrate-test-avatars-cos/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace migrate {

// One planned avatar-link change.
struct replacement {
  int64_t ID = 0;
  std::string PublicID;
  std::string OldURL;
  std::string NewURL;
};

// Reads the fixture users' links and plans exactly 100 replacements in
// ascending user id. The error's text is the message that ends the run.
platform::Result<std::vector<replacement>> planRows(
    platform::Context& ctx, platform::mysql::Querier& db,
    const std::vector<asset>& assets);

// Refuses unless users and user_profiles are InnoDB tables: on any other
// engine the row locks hold nothing and a rollback undoes nothing, so a
// failure halfway would leave some links switched. Reads only.
platform::Result<void> requireTransactionalTables(platform::Context& ctx,
                                                  platform::mysql::Querier& db);

}  // namespace migrate
