#include "cmd/migrate-test-avatars-cos/plan.hpp"

#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "testusers/fixtures.hpp"

#include <map>
#include <memory>
#include <utility>

namespace migrate {
namespace {

using platform::Error;
using platform::Result;

constexpr size_t fixtureProfileCount = 100;

constexpr std::string_view planQuery =
    "SELECT u.id,u.public_id,p.avatar_url FROM users u JOIN user_profiles p "
    "ON p.user_id=u.id WHERE u.is_test=1 AND u.test_batch=? AND u.deleted_at "
    "IS NULL ORDER BY u.id";

// Closes the result set on every way out; a close error changes nothing
// about the plan.
struct closeOnExit {
  platform::mysql::Rows& rows;
  ~closeOnExit() { rows.close(); }
};

}  // namespace

Result<void> requireTransactionalTables(platform::Context& ctx,
                                        platform::mysql::Querier& db) {
  for (const char* table : {"users", "user_profiles"}) {
    auto engine = platform::mysql::TableEngine(ctx, db, table);
    if (!engine.ok()) return Error("cannot read table engines", engine.error());
    if (engine.value() != "InnoDB") {
      return Error(std::string("table ") + table +
                   " is not transactional (InnoDB); refusing to run, "
                   "nothing changed");
    }
  }
  return platform::Ok();
}

Result<std::vector<replacement>> planRows(platform::Context& ctx,
                                          platform::mysql::Querier& db,
                                          const std::vector<asset>& assets) {
  // The base is a constant absolute HTTPS URL, so generating cannot fail; if
  // it ever did, an empty table makes every row an identity mismatch instead
  // of a crash.
  auto profiles = testusers::Generate(std::string(legacyUploadsBase));
  std::map<std::string, std::string> fileByPublicID;
  if (profiles.ok()) {
    for (const testusers::Profile& p : profiles.value()) {
      fileByPublicID.emplace(p.PublicID, p.AvatarFile);
    }
  }
  std::map<std::string, const asset*> assetByFile;
  for (const asset& a : assets) assetByFile.emplace(a.File, &a);

  auto result = db.query(ctx, planQuery, {std::string(fixtureBatch)});
  // The database's own text may name hosts or schema details; the operator
  // only needs to know that the read failed.
  if (!result.ok()) return Error("cannot load fixture profiles");
  std::unique_ptr<platform::mysql::Rows> rows = std::move(result).value();
  closeOnExit closer{*rows};

  std::vector<replacement> plan;
  while (rows->next()) {
    replacement r;
    auto id = rows->int64(0);
    if (!id.ok()) return id.error();
    r.ID = id.value();
    auto publicID = rows->text(1);
    if (!publicID.ok()) return publicID.error();
    r.PublicID = std::move(publicID).value();
    auto oldURL = rows->text(2);
    if (!oldURL.ok()) return oldURL.error();
    r.OldURL = std::move(oldURL).value();

    auto file = fileByPublicID.find(r.PublicID);
    if (file == fileByPublicID.end()) {
      return Error("fixture identity differs from expected batch");
    }
    auto a = assetByFile.find(file->second);
    if (a == assetByFile.end()) {
      return Error("fixture identity differs from expected batch");
    }
    r.NewURL = a->second->URL;

    // Anything but the fixture's own legacy link or the object URL is an
    // avatar someone chose, and the command never overwrites that.
    std::string legacyURL =
        std::string(legacyUploadsBase) + "/" + a->second->File;
    if (r.OldURL != legacyURL && r.OldURL != r.NewURL) {
      return Error("profile " + std::to_string(r.ID) +
                   " has an edited avatar; refusing to overwrite it");
    }
    plan.push_back(std::move(r));
  }
  if (auto e = rows->err(); !e.ok()) return e.error();

  if (plan.size() != fixtureProfileCount) {
    return Error("expected 100 fixture profiles; found " +
                 std::to_string(plan.size()));
  }
  return plan;
}

}  // namespace migrate
