/*
 * Checks, over one database handle, whether an account can log in and has what is needed to read
 * user links and update `avatar_url`. Each step writes its results into a shared databaseFacts and
 * a matching line into findings. checkDatabase runs the steps in order: the login comes first and
 * ends the check if it fails, while a later step that fails is recorded and the rest still run.
 * The server version found at login decides which grants are required, and the grants read then
 * decide whether triggers can be listed. rereadLinks works on the facts checkDatabase filled,
 * comparing a second reading of the links with the first. The SQL written here consists of SELECT
 * statements only.
 */
#include "cmd/check-test-avatars-cos/database.hpp"

#include "platform/mysql/errors.hpp"
#include "platform/mysql/tables.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace check {
namespace {

using platform::error::Error;

// Doubles as the login probe: it is the first query run, so its failure is treated as a failed
// login, and its one row supplies the version text.
constexpr const char* versionQuery = "SELECT VERSION()";
// A server's own words are never printed, but its version string and an
// engine name are short facts; these bound what a strange server could send.
constexpr size_t serverTextLimit = 64;

using MysqlLogin = platform::mysql::Login;

// How the login went, for the line and the report: the words of the line
// ("" when the pool cannot tell) and the report's name for them.
struct loginWords {
  const char* line;
  const char* name;
};

// Both strings are literals, so the pointers stay valid after the return. There is no default
// label, so a compiler that warns about unhandled enumerators will point here when a method is
// added; until then the new value gets the empty pair, and the log line simply leaves out the
// parentheses.
loginWords wordsFor(MysqlLogin::Method m) {
  switch (m) {
    case MysqlLogin::Method::Native:
      return {"mysql_native_password", "native"};
    case MysqlLogin::Method::Cleartext:
      return {"mysql_clear_password, the password in the clear", "cleartext"};
    case MysqlLogin::Method::Sha2Empty:
      return {"caching_sha2_password, empty password", "empty"};
    case MysqlLogin::Method::Sha2Fast:
      return {"caching_sha2_password, fast path", "fast"};
    case MysqlLogin::Method::Sha2FullTls:
      return {"caching_sha2_password, full path over TLS", "full-tls"};
    case MysqlLogin::Method::Sha2FullSocket:
      return {"caching_sha2_password, full path over a Unix socket",
              "full-socket"};
    case MysqlLogin::Method::Sha2FullPinned:
      return {
          "caching_sha2_password, full path with the pinned key, which "
          "the server's key matched",
          "full-pinned"};
    case MysqlLogin::Method::Sha2FullRetrieved:
      return {
          "caching_sha2_password, full path with the key the server sent "
          "(allowPublicKeyRetrieval=true)",
          "full-retrieved"};
    case MysqlLogin::Method::None:
      break;
  }
  return {"", ""};
}

// An empty line here means more than missing words: logIn takes it as "the client did not refuse"
// and goes on to ask whether the server did. A new refusal without a case would therefore be
// reported as a server refusal or a connection failure.
loginWords wordsFor(MysqlLogin::Refusal r) {
  switch (r) {
    case MysqlLogin::Refusal::FullPathNeedsKey:
      return {
          "the server needs the full caching_sha2_password login over "
          "plain TCP: pin its key with serverPubKey=PATH, or use tls=true",
          "full-path-needs-key"};
    case MysqlLogin::Refusal::KeyMismatch:
      return {
          "the server's RSA key does not match the pinned key "
          "(serverPubKey); the password was not sent",
          "key-mismatch"};
    case MysqlLogin::Refusal::WeakKey:
      return {
          "the server's RSA key has fewer than 2048 bits; the password "
          "was not sent",
          "weak-key"};
    case MysqlLogin::Refusal::UnusableKey:
      return {
          "the server sent no usable RSA public key; the password was "
          "not sent",
          "unusable-key"};
    case MysqlLogin::Refusal::PinnedKeyUnusable:
      return {
          "the pinned server key (serverPubKey) cannot be read, or is not "
          "an RSA public key of at least 2048 bits",
          "pinned-key-unusable"};
    case MysqlLogin::Refusal::None:
      break;
  }
  return {"", ""};
}

// Runs the version query and sorts a failure into one of three kinds: refused by the client,
// refused by the server, or no connection. It must run before the other steps, because it sets
// d.mariadb, which missingGrants depends on. Returns false only when the query itself fails; a
// result without a readable version still counts as logged in, with d.version left as it was.
bool logIn(platform::clock::Context& ctx, platform::mysql::Database& db,
           databaseFacts& d, findings& f) {
  auto rows = db.query(ctx, versionQuery, {});
  if (!rows.ok()) {
    // Taken before anything else because both the classification and the wording depend on it.
    // When neither side refused, the number is kept, and loginFailure prints it unless it is 0.
    d.errorNumber = platform::mysql::ErrorNumber(rows.error());
    const bool byServer = platform::mysql::IsServerError(d.errorNumber);
    const loginWords refused = wordsFor(db.lastLogin().refusal);
    // The client's own refusal is tested first, since its words say more than a bare number. If
    // the server also reported an error, both appear: the refusal text followed by " (error N)".
    if (*refused.line != '\0') {
      // The client ended the login itself; the number only where the
      // server had said something.
      d.login = Login::refused;
      d.loginRefusal = refused.name;
      if (!byServer) d.errorNumber = 0;
      d.loginRefusalLine = refused.line;
      if (byServer) {
        d.loginRefusalLine += " (error " + std::to_string(d.errorNumber) + ")";
      }
    } else if (byServer) {
      d.login = Login::refused;
    } else {
      // Read only when neither side refused, so a time limit is offered as the cause only of a
      // failed connection.
      d.timedOut = ctx.done();
    }
    f.note("database: " + loginFailure(d));
    return false;
  }
  if ((*rows)->next()) {
    auto v = (*rows)->text(0);
    if (v.ok()) d.version = platform::error::Printable(*v, serverTextLimit);
  }
  d.login = Login::ok;
  // MariaDB puts its name in the version string, as in "10.11.6-MariaDB"; a string without it is
  // treated as MySQL, which adds the locking-read requirement in missingGrants.
  d.mariadb = d.version.find("MariaDB") != std::string::npos;
  const loginWords took = wordsFor(db.lastLogin().method);
  d.loginPath = took.name;
  const std::string how =
      *took.line != '\0' ? std::string(" (") + took.line + ")" : "";
  f.note("database: logged in" + how + "; server version " + d.version);
  return true;
}

// Appends one entry per table whatever the outcome, in the order users, user_profiles. A failed
// read of one table does not stop the look at the other.
void checkEngines(platform::clock::Context& ctx, platform::mysql::Database& db,
                  databaseFacts& d, findings& f) {
  for (const char* table : {"users", "user_profiles"}) {
    tableFacts t;
    t.name = table;
    auto engine = platform::mysql::TableEngine(ctx, db, table);
    const std::string what = std::string("database: table ") + table;
    if (!engine.ok()) {
      t.engine = Engine::unread;
      f.note("database: cannot read table engines");
    } else if (!engine->has_value()) {
      // The server lists only the tables the account may see.
      t.engine = Engine::missing;
      f.note(what + " is missing or not visible to this account");
    } else {
      t.engineName = platform::error::Printable(**engine, serverTextLimit);
      // A view has no engine of its own. Only InnoDB is what the apply
      // accepts: Aria, MyISAM and the rest keep no row locks or undo.
      t.engine = t.engineName.empty()       ? Engine::view
                 : t.engineName == "InnoDB" ? Engine::transactional
                                            : Engine::other;
      f.note(what + " is " +
             (t.engine == Engine::view ? std::string("not a base table")
                                       : t.engineName));
    }
    // t is built anew on each pass, so it can be moved from here; nothing reads it afterwards.
    d.tables.push_back(std::move(t));
  }
}

// Rows of one query, each handed over as its text columns; false when the
// query or a column fails.
bool eachRow(platform::clock::Context& ctx, platform::mysql::Querier& db,
             std::string_view sql, const std::vector<platform::mysql::Value>& p,
             int columns,
             const std::function<void(const std::vector<std::string>&)>& each) {
  // The callback runs while rows are still arriving, so a false result can come after some rows
  // were already handed over. Callers that must not keep half a list collect into a local and use
  // it only on true. `columns` must not exceed what the SELECT returns.
  auto rows = db.query(ctx, sql, p);
  if (!rows.ok()) return false;
  while ((*rows)->next()) {
    std::vector<std::string> cols;
    for (int i = 0; i < columns; ++i) {
      auto t = (*rows)->text(i);
      if (!t.ok()) return false;
      cols.push_back(*t);
    }
    each(cols);
  }
  // next() ends the loop both at the last row and on an error, so only err() tells a complete
  // result from one cut short.
  return (*rows)->err().ok();
}

// The grants of the account the server logged in, as its information
// schema lists them: on every database, on this one, its tables and columns.
// Nothing is tried, so nothing is locked or written.
std::optional<std::vector<grantRow>> readGrants(platform::clock::Context& ctx,
                                                platform::mysql::Database& db) {
  std::optional<std::string> user;
  if (!eachRow(ctx, db, "SELECT CURRENT_USER()", {}, 1,
               [&](const auto& c) { user = c[0]; }) ||
      !user) {
    return std::nullopt;
  }
  // The last '@' is the separator, because a user name may contain one and a host name does not.
  // The information schema quotes both parts: app@% becomes 'app'@'%', and a@b@localhost becomes
  // 'a@b'@'localhost'.
  const size_t at = user->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string grantee =
      "'" + user->substr(0, at) + "'@'" + user->substr(at + 1) + "'";
  std::vector<grantRow> out;
  // Goes from the widest scope to the narrowest. The column count also tells the callback what it
  // has: one column leaves table and column empty, two set the table, three set both. has() reads
  // those empty fields as "covers everything below".
  const struct {
    const char* sql;
    int columns;
  } sources[] = {
      {"SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES "
       "WHERE GRANTEE = ?",
       1},
      {"SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES "
       "WHERE GRANTEE = ? AND TABLE_SCHEMA = DATABASE()",
       1},
      {"SELECT PRIVILEGE_TYPE, TABLE_NAME FROM "
       "information_schema.TABLE_PRIVILEGES WHERE GRANTEE = ? AND "
       "TABLE_SCHEMA = DATABASE()",
       2},
      {"SELECT PRIVILEGE_TYPE, TABLE_NAME, COLUMN_NAME FROM "
       "information_schema.COLUMN_PRIVILEGES WHERE GRANTEE = ? AND "
       "TABLE_SCHEMA = DATABASE()",
       3},
  };
  for (const auto& src : sources) {
    // One failed source voids the whole list. With a partial list, missingGrants would report
    // privileges as lacking when they had merely not been read.
    if (!eachRow(ctx, db, src.sql, {grantee}, src.columns,
                 [&](const std::vector<std::string>& c) {
                   grantRow g;
                   g.privilege = c[0];
                   if (c.size() > 1) g.table = c[1];
                   if (c.size() > 2) g.column = c[2];
                   out.push_back(std::move(g));
                 })) {
      return std::nullopt;
    }
  }
  return out;
}

bool has(const std::vector<grantRow>& grants, const std::string& privilege,
         const std::string& table, const std::string& column = "") {
  for (const grantRow& g : grants) {
    if (g.privilege != privilege) continue;
    // One on the database or every database covers every table; one on a
    // column covers only that column.
    if (g.table.empty()) return true;
    if (g.table == table && (g.column.empty() || g.column == column)) {
      return true;
    }
  }
  return false;
}

// Hands the list back through `grants` even when something is missing, because checkLinkUpdate
// needs it for the TRIGGER test. When the grants cannot be read, `grants` stays as the caller
// passed it, which is empty in checkDatabase.
void checkGrants(platform::clock::Context& ctx, platform::mysql::Database& db,
                 databaseFacts& d, findings& f, std::vector<grantRow>& grants) {
  auto read = readGrants(ctx, db);
  if (!read) {
    d.grants = Grants::unread;
    f.note("database: cannot read the account's grants");
    return;
  }
  grants = std::move(*read);
  d.missingGrants = missingGrants(grants, d.mariadb);
  if (!d.missingGrants.empty()) {
    d.grants = Grants::missing;
    for (const std::string& m : d.missingGrants) {
      f.note("database: the account lacks " + m);
    }
    return;
  }
  d.grants = Grants::proven;
  f.note(std::string("database: grants give the apply's reads, ") +
         (d.mariadb ? "" : "locking read, ") +
         "and UPDATE of avatar_url (read, nothing tried)");
}

// Keeps "could not look" apart from "looked and found nothing": no value gives "not visible to
// this account", an empty list gives "none".
std::string listed(const std::optional<std::vector<std::string>>& names) {
  if (!names) return "not visible to this account";
  if (names->empty()) return "none";
  std::string out;
  for (const std::string& n : *names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Collects what could alter or reject an update of avatar_url: SQL mode, column type, triggers and
// CHECK constraints. The queries are independent, so one that fails leaves its own facts unset and
// the rest still run.
void checkLinkUpdate(platform::clock::Context& ctx,
                     platform::mysql::Database& db, databaseFacts& d,
                     findings& f, const std::vector<grantRow>& grants) {
  eachRow(ctx, db, "SELECT @@SESSION.sql_mode", {}, 1,
          [&](const auto& c) { d.sqlMode = c[0]; });
  // Either flag makes the session strict, in which case an overlong value is rejected instead of
  // being cut to fit with a warning.
  d.strict = d.sqlMode.find("STRICT_TRANS_TABLES") != std::string::npos ||
             d.sqlMode.find("STRICT_ALL_TABLES") != std::string::npos;
  // Compared with DATA_TYPE, which is the bare lower-case type name such as "varchar"; COLUMN_TYPE
  // carries the length, as in "varchar(255)", and would not match.
  static const std::set<std::string> textTypes{
      "char",   "varchar",   "tinytext", "text", "mediumtext", "longtext",
      "binary", "varbinary", "tinyblob", "blob", "mediumblob", "longblob"};
  // COALESCE turns the NULLs of columns without a length or character set into 0 and '', so each
  // column can be read as text. columnKnown is set only when a row arrives, which tells a hidden
  // or absent column from a known one.
  eachRow(ctx, db,
          "SELECT DATA_TYPE, COLUMN_TYPE, "
          "COALESCE(CHARACTER_MAXIMUM_LENGTH, 0), "
          "COALESCE(CHARACTER_SET_NAME, '') FROM information_schema.COLUMNS "
          "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'user_profiles' "
          "AND COLUMN_NAME = 'avatar_url'",
          {}, 4, [&](const std::vector<std::string>& c) {
            d.columnKnown = true;
            d.columnText = textTypes.count(c[0]) > 0;
            d.columnType = platform::error::Printable(c[1], serverTextLimit);
            // Needs 64 bits: the maximum length of a longtext is 4294967295, more than a 32-bit
            // integer holds.
            d.columnChars = std::strtoll(c[2].c_str(), nullptr, 10);
            d.charset = platform::error::Printable(c[3], serverTextLimit);
          });
  if (d.columnKnown) {
    f.note("database: avatar_url is " + d.columnType +
           (d.charset.empty() ? "" : " " + d.charset) + "; sql_mode " +
           (d.strict ? "strict" : "not strict"));
  } else {
    f.note("database: avatar_url's type is not visible to this account");
  }
  // The server lists a table's triggers only to an account that holds the
  // TRIGGER privilege on it.
  if (has(grants, "TRIGGER", "user_profiles")) {
    std::vector<std::string> names;
    if (eachRow(ctx, db,
                "SELECT TRIGGER_NAME, ACTION_TIMING FROM "
                "information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = "
                "DATABASE() AND EVENT_OBJECT_TABLE = 'user_profiles' AND "
                "EVENT_MANIPULATION = 'UPDATE' ORDER BY TRIGGER_NAME",
                {}, 2, [&](const std::vector<std::string>& c) {
                  names.push_back(
                      platform::error::Printable(c[0], serverTextLimit) + " (" +
                      platform::error::Printable(c[1], serverTextLimit) +
                      " UPDATE)");
                })) {
      d.triggers = std::move(names);
    }
  }
  f.note("database: triggers on user_profiles: " + listed(d.triggers));
  std::vector<std::string> checks;
  if (eachRow(
          ctx, db,
          "SELECT CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS "
          "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
          "'user_profiles' AND CONSTRAINT_TYPE = 'CHECK' "
          "ORDER BY CONSTRAINT_NAME",
          {}, 1, [&](const std::vector<std::string>& c) {
            checks.push_back(platform::error::Printable(c[0], serverTextLimit));
          })) {
    d.checks = std::move(checks);
  }
  f.note("database: CHECK constraints on user_profiles: " + listed(d.checks));
}

// Compares position by position, so the same rows in a different order count as changed. Only ID,
// PublicID and AvatarURL matter.
bool sameRows(const std::vector<fixturelinks::FixtureRow>& a,
              const std::vector<fixturelinks::FixtureRow>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ID != b[i].ID || a[i].PublicID != b[i].PublicID ||
        a[i].AvatarURL != b[i].AvatarURL) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Turns the facts logIn set into one phrase, most specific first: the client's refusal, then the
// server's, then a failed connection. In the last case an error number takes precedence over the
// time limit, so "(time limit reached)" appears only when the number is 0.
std::string loginFailure(const databaseFacts& d) {
  if (!d.loginRefusalLine.empty()) return d.loginRefusalLine;
  if (d.login == Login::refused) {
    return "login refused by the server (error " +
           std::to_string(d.errorNumber) + ")";
  }
  return "cannot connect to the database server" +
         (d.errorNumber != 0 ? " (error " + std::to_string(d.errorNumber) + ")"
          : d.timedOut       ? std::string(" (time limit reached)")
                             : std::string());
}

// Returns one readable line per missing privilege; an empty result means the grants suffice. For
// example, an account with SELECT on the database and UPDATE only on the avatar_url column lacks
// nothing on MariaDB. On MySQL it gets two lines, for users and user_profiles, because a column
// grant does not count as UPDATE on the table.
std::vector<std::string> missingGrants(const std::vector<grantRow>& grants,
                                       bool mariadb) {
  std::vector<std::string> out;
  for (const char* table : {"system_configs", "users", "user_profiles"}) {
    if (!has(grants, "SELECT", table)) {
      out.push_back(std::string("SELECT on ") + table);
    }
  }
  if (!has(grants, "UPDATE", "user_profiles", "avatar_url")) {
    out.push_back("UPDATE on user_profiles.avatar_url");
  }
  if (!mariadb) {
    // MySQL 8 lets a SELECT ... FOR UPDATE lock a table's rows only with one
    // of these beside SELECT.
    for (const char* table : {"users", "user_profiles"}) {
      // LOCK TABLES is granted on a database or globally, never on one table, so it is matched
      // through the grant rows with an empty table name.
      if (!has(grants, "UPDATE", table) && !has(grants, "DELETE", table) &&
          !has(grants, "LOCK TABLES", table)) {
        out.push_back(std::string("UPDATE, DELETE or LOCK TABLES on ") + table +
                      " (the locking read)");
      }
    }
  }
  return out;
}

// Only a failed login returns early, leaving the remaining facts at their defaults. The order
// matters: logIn sets the server kind checkGrants uses, and checkGrants fills the list
// checkLinkUpdate uses.
databaseFacts checkDatabase(platform::clock::Context& ctx,
                            platform::mysql::Database& db, findings& f) {
  databaseFacts d;
  f.note("database: connecting");
  if (!logIn(ctx, db, d, f)) return d;
  checkEngines(ctx, db, d, f);
  std::vector<grantRow> grants;
  checkGrants(ctx, db, d, f, grants);
  auto rows = fixturelinks::ReadFixtureRows(ctx, db);
  if (rows.ok()) {
    d.rowsRead = true;
    // This first reading is kept as the baseline for rereadLinks; rowsRead says whether there is
    // one.
    d.rows = std::move(rows).value();
  } else {
    d.rowsError = rows.error().message();
    f.note("links: " + d.rowsError);
  }
  checkLinkUpdate(ctx, db, d, f, grants);
  return d;
}

// Expects the facts from an earlier checkDatabase and does nothing if the links were not read
// then. d.rows is never replaced, so later users still see the first reading. rowsChanged has
// meaning only while reread is true.
void rereadLinks(platform::clock::Context& ctx, platform::mysql::Database& db,
                 databaseFacts& d, findings& f) {
  if (!d.rowsRead) return;
  auto again = fixturelinks::ReadFixtureRows(ctx, db);
  d.reread = true;
  // A reading that fails says nothing about a change; the first one stands,
  // and the line tells.
  if (!again.ok()) {
    d.reread = false;
    f.note("links: the second reading failed; the first one stands");
    return;
  }
  d.rowsChanged = !sameRows(d.rows, *again);
  f.note(d.rowsChanged ? "links: read again: they changed while the check ran"
                       : "links: read again: unchanged");
}

}  // namespace check
