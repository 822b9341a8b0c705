#include "cmd/check-test-avatars-cos/database.hpp"

#include "fixturelinks/locking_read.hpp"

#include "platform/mysql/errors.hpp"
#include "platform/mysql/tables.hpp"

#include <memory>
#include <optional>
#include <string>

namespace check {
namespace {

using platform::error::Error;

constexpr const char* versionQuery = "SELECT VERSION()";
// The apply's UPDATE, matching no row: the server checks the privilege all
// the same, and the transaction around it is rolled back.
constexpr const char* probeUpdate =
    "UPDATE user_profiles SET avatar_url = avatar_url WHERE 1 = 0";
// A server's own words are never printed, but its version string and an
// engine name are short facts; these bound what a strange server could send.
constexpr size_t serverTextLimit = 64;

// prefix with the MySQL error number, or the time limit, when known.
std::string numbered(const std::string& prefix, const Error& e,
                     const platform::clock::Context& ctx) {
  if (unsigned int n = platform::mysql::ErrorNumber(e); n != 0) {
    return prefix + " (error " + std::to_string(n) + ")";
  }
  if (ctx.done()) return prefix + " (time limit reached)";
  return prefix;
}

using Login = platform::mysql::Login;

// How the login went, for the line and the report: the words of the line
// ("" when the pool cannot tell) and the report's name for them.
struct loginWords {
  const char* line;
  const char* name;
};

loginWords wordsFor(Login::Method m) {
  switch (m) {
    case Login::Method::Native:
      return {"mysql_native_password", "native"};
    case Login::Method::Cleartext:
      return {"mysql_clear_password, the password in the clear", "cleartext"};
    case Login::Method::Sha2Empty:
      return {"caching_sha2_password, empty password", "empty"};
    case Login::Method::Sha2Fast:
      return {"caching_sha2_password, fast path", "fast"};
    case Login::Method::Sha2FullTls:
      return {"caching_sha2_password, full path over TLS", "full-tls"};
    case Login::Method::Sha2FullSocket:
      return {"caching_sha2_password, full path over a Unix socket",
              "full-socket"};
    case Login::Method::Sha2FullPinned:
      return {
          "caching_sha2_password, full path with the pinned key, which "
          "the server's key matched",
          "full-pinned"};
    case Login::Method::Sha2FullRetrieved:
      return {
          "caching_sha2_password, full path with the key the server sent "
          "(allowPublicKeyRetrieval=true)",
          "full-retrieved"};
    case Login::Method::None:
      break;
  }
  return {"", ""};
}

loginWords wordsFor(Login::Refusal r) {
  switch (r) {
    case Login::Refusal::FullPathNeedsKey:
      return {
          "the server needs the full caching_sha2_password login over "
          "plain TCP: pin its key with serverPubKey=PATH, or use tls=true",
          "full-path-needs-key"};
    case Login::Refusal::KeyMismatch:
      return {
          "the server's RSA key does not match the pinned key "
          "(serverPubKey); the password was not sent",
          "key-mismatch"};
    case Login::Refusal::WeakKey:
      return {
          "the server's RSA key has fewer than 2048 bits; the password "
          "was not sent",
          "weak-key"};
    case Login::Refusal::UnusableKey:
      return {
          "the server sent no usable RSA public key; the password was "
          "not sent",
          "unusable-key"};
    case Login::Refusal::PinnedKeyUnusable:
      return {
          "the pinned server key (serverPubKey) cannot be read, or is not "
          "an RSA public key of at least 2048 bits",
          "pinned-key-unusable"};
    case Login::Refusal::None:
      break;
  }
  return {"", ""};
}

bool logIn(platform::clock::Context& ctx, platform::mysql::Database& db,
           databaseFacts& d, findings& f) {
  auto rows = db.query(ctx, versionQuery, {});
  if (!rows.ok()) {
    d.errorNumber = platform::mysql::ErrorNumber(rows.error());
    const bool byServer = platform::mysql::IsServerError(d.errorNumber);
    const loginWords refused = wordsFor(db.lastLogin().refusal);
    if (*refused.line != '\0') {
      // The client ended the login itself; the number only where the
      // server had said something.
      d.loginRefusal = refused.name;
      if (!byServer) d.errorNumber = 0;
      std::string line = std::string("database: ") + refused.line;
      if (byServer) line += " (error " + std::to_string(d.errorNumber) + ")";
      f.block(line);
    } else if (byServer) {
      d.login = "refused";
      f.block("database: login refused by the server (error " +
              std::to_string(d.errorNumber) + ")");
    } else {
      f.block(numbered("database: cannot connect to the database server",
                       rows.error(), ctx));
    }
    return false;
  }
  if ((*rows)->next()) {
    auto v = (*rows)->text(0);
    if (v.ok()) d.version = platform::error::Printable(*v, serverTextLimit);
  }
  d.login = "ok";
  const loginWords took = wordsFor(db.lastLogin().method);
  d.loginPath = took.name;
  const std::string how =
      *took.line != '\0' ? std::string(" (") + took.line + ")" : "";
  f.note("database: logged in" + how + "; server version " + d.version);
  return true;
}

void checkEngines(platform::clock::Context& ctx, platform::mysql::Database& db,
                  databaseFacts& d, findings& f) {
  for (const char* table : {"users", "user_profiles"}) {
    auto engine = platform::mysql::TableEngine(ctx, db, table);
    if (!engine.ok()) {
      f.block("database: cannot read table engines");
      return;
    }
    const std::string what = std::string("database: table ") + table;
    if (!engine->has_value()) {
      // The server lists only the tables the account may see.
      d.engines.emplace_back(table, "");
      f.block(what + " is missing or not visible to this account");
      continue;
    }
    const std::string name =
        platform::error::Printable(**engine, serverTextLimit);
    if (name.empty()) {
      // A view has no engine of its own, and the apply refuses it.
      d.engines.emplace_back(table, "not a base table");
      f.block(what + " is not a base table (a view?); the apply refuses it");
      continue;
    }
    d.engines.emplace_back(table, name);
    if (name == "InnoDB") {
      f.note(what + " is InnoDB");
    } else {
      // The apply's own rule: without a transactional engine a failure
      // halfway would leave some links changed.
      f.block(what + " is " + name +
              ", not transactional (InnoDB); the apply refuses it");
    }
  }
}

void probePrivileges(platform::clock::Context& ctx,
                     platform::mysql::Database& db, databaseFacts& d,
                     findings& f) {
  if (!d.rowsRead) {
    f.block("database: privileges not checked (no fixture rows read)");
    return;
  }
  auto begun = db.begin(ctx);
  if (!begun.ok()) {
    d.privileges = "refused";
    f.block(numbered("database: cannot begin the probe transaction",
                     begun.error(), ctx));
    return;
  }
  // Rolled back on every way out, by rollback() below or by its destructor.
  std::unique_ptr<platform::mysql::Transaction> tx = std::move(begun).value();
  std::optional<std::string> failed;
  for (const fixturelinks::FixtureRow& row : d.rows) {
    auto locked = fixturelinks::LockFixtureRows(ctx, *tx, row.ID, row.PublicID);
    Error why("");
    bool ok = locked.ok();
    if (ok) {
      while ((*locked)->next()) {
      }
      auto read = (*locked)->err();
      ok = read.ok();
      if (!ok) why = read.error();
    } else {
      why = locked.error();
    }
    if (!ok) {
      failed = numbered("database: the locking read of the fixture rows failed",
                        why, ctx);
      break;
    }
  }
  if (!failed) {
    auto n = tx->exec(ctx, probeUpdate, {});
    if (!n.ok()) {
      failed =
          numbered("database: UPDATE on user_profiles failed", n.error(), ctx);
    }
  }
  tx->rollback();
  if (failed) {
    d.privileges = "refused";
    f.block(*failed);
    return;
  }
  d.privileges = "proven";
  f.note("database: privileges proven: the locking read of " +
         std::to_string(d.rows.size()) +
         " fixture rows and an UPDATE of user_profiles, rolled back");
}

}  // namespace

databaseFacts checkDatabase(platform::clock::Context& ctx,
                            platform::mysql::Database& db, findings& f) {
  databaseFacts d;
  if (!logIn(ctx, db, d, f)) return d;
  checkEngines(ctx, db, d, f);
  auto rows = fixturelinks::ReadFixtureRows(ctx, db);
  if (rows.ok()) {
    d.rowsRead = true;
    d.rows = std::move(rows).value();
  } else {
    d.rowsError = rows.error().message();
  }
  probePrivileges(ctx, db, d, f);
  return d;
}

}  // namespace check
