/*
 * Runs one fixed query for the batch's live test users and streams the rows to a callback. The
 * collecting overload is built on the streaming one, with a callback that moves each row into a
 * vector, so both share query, column order and errors. If it fails, the rows gathered so far are
 * dropped and only the error is returned.
 */
#include "fixturelinks/rows.hpp"

#include "fixturelinks/constants.hpp"

#include <memory>
#include <utility>

namespace fixturelinks {
namespace {

using platform::error::Error;
using platform::error::Result;

// Columns are read by position, 0 to 2, so this order must match the reads below.
constexpr std::string_view fixtureQuery =
    "SELECT u.id,u.public_id,p.avatar_url FROM users u JOIN user_profiles p "
    "ON p.user_id=u.id WHERE u.is_test=1 AND u.test_batch=? AND u.deleted_at "
    "IS NULL ORDER BY u.id";

}  // namespace

Result<void> ReadFixtureRows(
    platform::clock::Context& ctx, platform::mysql::Querier& db,
    const std::function<Result<void>(FixtureRow)>& each) {
  auto result = db.query(ctx, fixtureQuery, {std::string(Batch)});
  if (!result.ok()) return Error("cannot load fixture profiles");
  std::unique_ptr<platform::mysql::Rows> rows = std::move(result).value();

  while (rows->next()) {
    FixtureRow r;
    auto id = rows->int64(0);
    if (!id.ok()) return id.error();
    r.ID = id.value();
    auto publicID = rows->text(1);
    if (!publicID.ok()) return publicID.error();
    r.PublicID = std::move(publicID).value();
    auto url = rows->text(2);
    if (!url.ok()) return url.error();
    r.AvatarURL = std::move(url).value();
    if (auto handled = each(std::move(r)); !handled.ok()) return handled;
  }
  // next() also returns false when the iteration broke off; err() tells that from a normal end.
  return rows->err();
}

Result<std::vector<FixtureRow>> ReadFixtureRows(platform::clock::Context& ctx,
                                                platform::mysql::Querier& db) {
  std::vector<FixtureRow> out;
  auto read = ReadFixtureRows(ctx, db, [&](FixtureRow r) -> Result<void> {
    out.push_back(std::move(r));
    return platform::error::Ok();
  });
  if (!read.ok()) return read.error();
  return out;
}

}  // namespace fixturelinks
