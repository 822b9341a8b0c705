#pragma once

#include "fixturelinks/assets.hpp"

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
platform::error::Result<std::vector<replacement>> planRows(
    platform::clock::Context& ctx, platform::mysql::Querier& db,
    const std::vector<fixturelinks::Asset>& assets);

}  // namespace migrate
