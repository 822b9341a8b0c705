#include "fixturelinks/transaction.hpp"

#include "fixturelinks/locking_read.hpp"
#include "fixturelinks/signal_hold.hpp"

#include <memory>
#include <utility>

namespace fixturelinks {
namespace {

using platform::error::Error;
using platform::error::Result;

// The current value in the WHERE clause is a second guard beside the row
// lock.
constexpr std::string_view linkUpdate =
    "UPDATE user_profiles SET avatar_url=? WHERE user_id=? AND avatar_url=?";

bool holds(platform::clock::Context& ctx, platform::mysql::Transaction& tx,
           const LinkChange& c, const std::string& want) {
  auto url = LockFixtureLink(ctx, tx, c.ID, c.PublicID);
  return url && *url == want;
}

// Whether the row of c is there exactly once and holds c.To; an error when
// the read itself fails.
Result<bool> holdsExactly(platform::clock::Context& ctx,
                          platform::mysql::Transaction& tx,
                          const LinkChange& c) {
  auto rows = LockFixtureRows(ctx, tx, c.ID, c.PublicID);
  if (!rows.ok()) return rows.error();
  auto& it = *rows.value();
  const bool found = it.next();
  auto url = found ? it.text(0) : Result<std::string>(Error("no row"));
  const bool more = found && it.next();
  if (auto err = it.err(); !err.ok()) return err.error();
  return url.ok() && !more && url.value() == c.To;
}

Result<int64_t> switchInside(platform::clock::Context& ctx,
                             platform::mysql::Transaction& tx,
                             const std::vector<LinkChange>& changes,
                             const TransactionMessages& m) {
  // Compared again under the lock: the link may have changed since the plan
  // was read, and the user may have been deleted or moved out of the batch.
  for (const LinkChange& c : changes) {
    if (!holds(ctx, tx, c, c.From)) return Error(m.changed);
  }
  int64_t written = 0;
  for (const LinkChange& c : changes) {
    if (c.From == c.To) continue;
    auto n = tx.exec(ctx, linkUpdate, {c.To, c.ID, c.From});
    if (!n.ok()) return Error(m.updateFailed);
    if (n.value() != 1) return Error(m.countMismatch);
    ++written;
  }
  // What the commit will make permanent, seen through the same locks: a
  // server that cuts an overlong value, a trigger that rewrites it or an
  // update that reached another row would otherwise show only afterwards.
  for (const LinkChange& c : changes) {
    if (auto held = holdsExactly(ctx, tx, c); !held.ok()) {
      return Error(m.rereadFailed);
    } else if (!held.value()) {
      return Error(m.notHeld);
    }
  }
  return written;
}

}  // namespace

Result<int64_t> SwitchLinks(platform::clock::Context& ctx,
                            platform::mysql::Database& db,
                            const std::vector<LinkChange>& changes,
                            const TransactionMessages& messages,
                            const std::function<void()>& beforeCommit) {
  auto tx = db.begin(ctx);
  if (!tx.ok()) {
    if (const auto* line = std::get_if<std::string>(&messages.beginFailed)) {
      return Error(*line, tx.error());
    }
    return tx.error();
  }
  // From here every way out rolls back what is not committed.
  std::unique_ptr<platform::mysql::Transaction> open = std::move(tx).value();
  auto n = switchInside(ctx, *open, changes, messages);
  if (!n.ok()) return n.error();
  // The locked rows already hold what they must: there is nothing to commit,
  // and a commit would only open a window with an uncertain outcome.
  if (n.value() == 0) {
    open->rollback();
    return n;
  }
  if (beforeCommit) beforeCommit();
  if (!open->commit().ok()) {
    // The server may have applied the commit before the error reached us.
    return Error(messages.commitUncertain);
  }
  return n;
}

Result<int64_t> SwitchLinks(platform::clock::Context& ctx,
                            platform::mysql::Database& db,
                            const std::vector<LinkChange>& changes,
                            const TransactionMessages& messages,
                            CommitWindow& window) {
  auto n = SwitchLinks(ctx, db, changes, messages, [&] { window.open(ctx); });
  if (n.ok()) window.committed(ctx);
  return n;
}

}  // namespace fixturelinks
