#include "platform/mysql/tables.hpp"

namespace platform::mysql {

Result<std::string> TableEngine(Context& ctx, Querier& db,
                                std::string_view table) {
  auto rows = db.query(ctx,
                       "SELECT ENGINE FROM information_schema.TABLES WHERE "
                       "TABLE_SCHEMA=DATABASE() AND TABLE_NAME=? AND "
                       "TABLE_TYPE='BASE TABLE'",
                       {std::string(table)});
  if (!rows.ok()) return rows.error();
  std::string engine;
  if ((*rows)->next()) {
    auto e = (*rows)->text(0);
    if (e.ok()) engine = std::move(e).value();
  }
  auto err = (*rows)->err();
  (*rows)->close();
  if (!err.ok()) return err.error();
  return engine;
}

}  // namespace platform::mysql
