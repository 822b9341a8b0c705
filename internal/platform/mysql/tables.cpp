/*
 * Looks a name up in information_schema and folds the answer into an error, nothing, or an engine
 * text.
 */
#include "platform/mysql/tables.hpp"

namespace platform::mysql {

error::Result<std::optional<std::string>> TableEngine(clock::Context& ctx,
                                                      Querier& db,
                                                      std::string_view table) {
  auto rows =
      db.query(ctx,
               "SELECT TABLE_TYPE,ENGINE FROM information_schema.TABLES "
               "WHERE TABLE_SCHEMA=DATABASE() AND TABLE_NAME=?",
               {std::string(table)});
  if (!rows.ok()) return rows.error();
  std::optional<std::string> engine;
  if ((*rows)->next()) {
    engine.emplace();
    auto type = (*rows)->text(0);
    auto e = (*rows)->text(1);
    // A view's ENGINE is NULL, so e holds an error here; it is dropped and the text stays empty.
    if (type.ok() && type.value() == "BASE TABLE" && e.ok()) {
      *engine = std::move(e).value();
    }
  }
  // next() also returns false on failure, so without this check a failed read would pass for a
  // missing table.
  if (auto err = (*rows)->err(); !err.ok()) return err.error();
  return engine;
}

}  // namespace platform::mysql
