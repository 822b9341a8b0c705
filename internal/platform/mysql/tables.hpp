#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform::mysql {

// The storage engine of a table of the connection's current database, as the
// server names it ("InnoDB", "MyISAM"); "" for a view or anything else that
// has that name but is not a base table (a view has no engine); nothing when
// the database holds no table or view of that name. The error's text holds
// no part of the name.
error::Result<std::optional<std::string>> TableEngine(clock::Context& ctx,
                                                      Querier& db,
                                                      std::string_view table);

}  // namespace platform::mysql
