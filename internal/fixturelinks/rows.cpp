#include "fixturelinks/rows.hpp"

#include "testusers/fixtures.hpp"

#include "platform/mysql/tables.hpp"

#include <memory>
#include <utility>

#include "fixturelinks/constants.hpp"

namespace fixturelinks {
namespace {

using platform::Error;
using platform::Result;

constexpr std::string_view fixtureQuery =
    "SELECT u.id,u.public_id,p.avatar_url FROM users u JOIN user_profiles p "
    "ON p.user_id=u.id WHERE u.is_test=1 AND u.test_batch=? AND u.deleted_at "
    "IS NULL ORDER BY u.id";

// Compared under the lock by the callers: the link may have changed since
// the rows were first read, and the user may have been deleted or moved out
// of the batch.
constexpr std::string_view lockingRead =
    "SELECT p.avatar_url FROM user_profiles p JOIN users u ON u.id=p.user_id "
    "WHERE u.id=? AND u.public_id=? AND u.is_test=1 AND u.test_batch=? AND "
    "u.deleted_at IS NULL FOR UPDATE";

// Closes the result set on every way out; a close error changes nothing
// about what was read.
struct closeOnExit {
  platform::mysql::Rows& rows;
  ~closeOnExit() { rows.close(); }
};

}  // namespace

Result<void> RequireTransactionalTables(platform::Context& ctx,
                                        platform::mysql::Querier& db) {
  for (const char* table : {"users", "user_profiles"}) {
    auto engine = platform::mysql::TableEngine(ctx, db, table);
    if (!engine.ok()) return Error("cannot read table engines", engine.error());
    // A missing table is left to the fixture read, which reports it.
    if (!engine.value()) continue;
    if (*engine.value() != "InnoDB") {
      return Error(std::string("table ") + table +
                   " is not transactional (InnoDB); refusing to run, "
                   "nothing changed");
    }
  }
  return platform::Ok();
}

Result<void> ReadFixtureRows(
    platform::Context& ctx, platform::mysql::Querier& db,
    const std::function<Result<void>(FixtureRow)>& each) {
  auto result = db.query(ctx, fixtureQuery, {std::string(Batch)});
  if (!result.ok()) return Error("cannot load fixture profiles");
  std::unique_ptr<platform::mysql::Rows> rows = std::move(result).value();
  closeOnExit closer{*rows};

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
  return rows->err();
}

Result<std::vector<FixtureRow>> ReadFixtureRows(platform::Context& ctx,
                                                platform::mysql::Querier& db) {
  std::vector<FixtureRow> out;
  auto read = ReadFixtureRows(ctx, db, [&](FixtureRow r) -> Result<void> {
    out.push_back(std::move(r));
    return platform::Ok();
  });
  if (!read.ok()) return read.error();
  return out;
}

std::map<std::string, std::string> AvatarFileByPublicID() {
  // The base is a constant absolute HTTPS URL, so generating cannot fail; if
  // it ever did, an empty table makes every row an identity mismatch instead
  // of a crash.
  std::map<std::string, std::string> files;
  auto profiles = testusers::Generate(std::string(LegacyUploadsBase));
  if (profiles.ok()) {
    for (const testusers::Profile& p : profiles.value()) {
      files.emplace(p.PublicID, p.AvatarFile);
    }
  }
  return files;
}

std::string LegacyURL(const std::string& avatarFile) {
  return std::string(LegacyUploadsBase) + "/" + avatarFile;
}

Result<std::unique_ptr<platform::mysql::Rows>> LockFixtureRows(
    platform::Context& ctx, platform::mysql::Transaction& tx, int64_t id,
    const std::string& publicID) {
  return tx.query(ctx, lockingRead, {id, publicID, std::string(Batch)});
}

std::optional<std::string> LockFixtureLink(platform::Context& ctx,
                                           platform::mysql::Transaction& tx,
                                           int64_t id,
                                           const std::string& publicID) {
  auto rows = LockFixtureRows(ctx, tx, id, publicID);
  if (!rows.ok()) return std::nullopt;
  auto& it = *rows.value();
  if (!it.next()) return std::nullopt;
  auto url = it.text(0);
  it.close();
  if (!url.ok()) return std::nullopt;
  return std::move(url).value();
}

}  // namespace fixturelinks
