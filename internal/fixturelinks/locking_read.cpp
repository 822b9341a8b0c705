#include "fixturelinks/locking_read.hpp"

#include "fixturelinks/constants.hpp"

#include <string_view>
#include <utility>

namespace fixturelinks {
namespace {

// Compared under the lock by the callers: the link may have changed since
// the rows were first read, and the user may have been deleted or moved out
// of the batch.
constexpr std::string_view lockingRead =
    "SELECT p.avatar_url FROM user_profiles p JOIN users u ON u.id=p.user_id "
    "WHERE u.id=? AND u.public_id=? AND u.is_test=1 AND u.test_batch=? AND "
    "u.deleted_at IS NULL FOR UPDATE";

}  // namespace

platform::error::Result<std::unique_ptr<platform::mysql::Rows>> LockFixtureRows(
    platform::clock::Context& ctx, platform::mysql::Transaction& tx, int64_t id,
    const std::string& publicID) {
  return tx.query(ctx, lockingRead, {id, publicID, std::string(Batch)});
}

std::optional<std::string> LockFixtureLink(platform::clock::Context& ctx,
                                           platform::mysql::Transaction& tx,
                                           int64_t id,
                                           const std::string& publicID) {
  auto rows = LockFixtureRows(ctx, tx, id, publicID);
  if (!rows.ok()) return std::nullopt;
  auto& it = *rows.value();
  if (!it.next()) return std::nullopt;
  auto url = it.text(0);
  if (!url.ok()) return std::nullopt;
  return std::move(url).value();
}

}  // namespace fixturelinks
