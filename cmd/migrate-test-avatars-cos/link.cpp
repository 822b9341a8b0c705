#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/plan.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"
#include "cmd/migrate-test-avatars-cos/state.hpp"

#include "platform/url/url.hpp"

#include <optional>
#include <string>

namespace migrate {
namespace {

using platform::Error;
using platform::Result;

// Compared again under the lock: the link may have changed since the plan
// was read, and the user may have been deleted or moved out of the batch.
constexpr std::string_view lockingRead =
    "SELECT p.avatar_url FROM user_profiles p JOIN users u ON u.id=p.user_id "
    "WHERE u.id=? AND u.public_id=? AND u.is_test=1 AND u.test_batch=? AND "
    "u.deleted_at IS NULL FOR UPDATE";

// The old URL in the WHERE clause is a second guard beside the row lock.
constexpr std::string_view linkUpdate =
    "UPDATE user_profiles SET avatar_url=? WHERE user_id=? AND avatar_url=?";

const char* const changedDuringUpload =
    "fixture avatar changed during upload; no database links updated";

// True when the locked row still holds the link the plan was made from.
bool stillAsPlanned(platform::Context& ctx, platform::mysql::Transaction& tx,
                    const replacement& r) {
  auto rows =
      tx.query(ctx, lockingRead, {r.ID, r.PublicID, std::string(fixtureBatch)});
  if (!rows.ok()) return false;
  auto& it = *rows.value();
  if (!it.next()) return false;
  auto url = it.text(0);
  it.close();
  return url.ok() && url.value() == r.OldURL;
}

// Every planned row, read again under its lock, must hold exactly its new
// link before the commit: a server that cuts an overlong value, a trigger
// that rewrites it or an update that reached another row all show here.
Result<void> verifyPlannedLinks(platform::Context& ctx,
                                platform::mysql::Transaction& tx,
                                const std::vector<replacement>& plan) {
  const Error mismatch("avatar update count mismatch; transaction rolled back");
  for (const replacement& r : plan) {
    auto rows = tx.query(ctx, lockingRead,
                         {r.ID, r.PublicID, std::string(fixtureBatch)});
    if (!rows.ok()) {
      return Error("avatar link update failed; transaction rolled back");
    }
    auto& it = *rows.value();
    bool found = it.next();
    auto url = found ? it.text(0) : Result<std::string>(mismatch);
    bool more = found && it.next();
    auto err = it.err();
    it.close();
    if (!err.ok()) {
      return Error("avatar link update failed; transaction rolled back");
    }
    if (!url.ok() || more || url.value() != r.NewURL) return mismatch;
  }
  return platform::Ok();
}

// Counts the links switched; every update must change exactly one row.
Result<int64_t> switchLinks(platform::Context& ctx,
                            platform::mysql::Transaction& tx,
                            const std::vector<replacement>& plan) {
  for (const replacement& r : plan) {
    if (!stillAsPlanned(ctx, tx, r)) return Error(changedDuringUpload);
  }
  int64_t updated = 0;
  for (const replacement& r : plan) {
    if (r.OldURL == r.NewURL) continue;
    auto n = tx.exec(ctx, linkUpdate, {r.NewURL, r.ID, r.OldURL});
    if (!n.ok()) {
      return Error("avatar link update failed; transaction rolled back");
    }
    if (n.value() != 1) {
      return Error("avatar update count mismatch; transaction rolled back");
    }
    ++updated;
  }
  return updated;
}

}  // namespace

Result<void> linkTransaction(runState& s, world& w) {
  int64_t updated = 0;
  // From just before the COMMIT until the result report is out, an interrupt
  // waits: a committed run always leaves result.json and its report.
  std::optional<platform::process::SignalHold> commitWindow;
  {
    auto tx = s.db.begin(s.ctx);
    if (!tx.ok()) return tx.error();
    // From here every way out of this block rolls back what is not committed.
    std::unique_ptr<platform::mysql::Transaction> open = std::move(tx).value();
    auto n = switchLinks(s.ctx, *open, s.plan);
    if (!n.ok()) return n.error();
    if (auto v = verifyPlannedLinks(s.ctx, *open, s.plan); !v.ok()) {
      return v.error();
    }
    updated = n.value();
    commitWindow.emplace(w.signals);
    if (!open->commit().ok()) {
      // The server may have applied the commit before the error reached us.
      return Error(
          "avatar transaction commit result uncertain; inspect backup and "
          "database before retrying");
    }
  }

  auto after = planRows(s.ctx, s.db, s.assets);
  if (!after.ok()) return after.error();
  for (const replacement& r : after.value()) {
    if (r.OldURL != r.NewURL) return Error("post-commit verification failed");
  }

  resultValues result;
  result.backup = s.opts.backupDir;
  result.bucket = s.storage.bucket;
  result.users = static_cast<int64_t>(after.value().size());
  result.updated = updated;
  result.objects = 2 * static_cast<int64_t>(s.assets.size());
  result.publicURLsVerified = result.objects;
  std::string path = platform::url::JoinPath({s.opts.backupDir, "result.json"});
  if (!writeResultRecord(w.root, path, result).ok()) {
    return Error(
        "links committed but result record could not be written; inspect "
        "database");
  }
  return writeResultReport(w.out, result);
}

}  // namespace migrate
