#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/mysql/mysql.hpp"

#include <string>
#include <string_view>

namespace platform::mysql {

// The storage engine of a table of the connection's current database, as the
// server names it ("InnoDB", "MyISAM"); "" when there is no such base table
// (a view has no engine). The error's text holds no part of the name.
Result<std::string> TableEngine(Context& ctx, Querier& db,
                                std::string_view table);

}  // namespace platform::mysql
