/*
 * Gives tests databases on the sandbox's MariaDB. Each object connects as root over the server's
 * Unix socket, creates its database afresh and loads the schema; tests then fill and inspect it
 * with exec and query, while the commands under test log in over TCP with dsn(). The factories
 * differ in the real name, the name shown in the DSN, the network and whether the database is
 * dropped at the end. A failed connection throws, whereas a failed statement in exec or query is
 * recorded as a test failure and the test goes on.
 */
#include "tests/support/scratch_db.hpp"

#include "tests/support/isolation.hpp"
#include "tests/support/sandbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace support {
namespace {

using MysqlPtr =
    std::unique_ptr<MYSQL, platform::common::CallRelease<mysql_close>>;
using ResPtr =
    std::unique_ptr<MYSQL_RES,
                    platform::common::CallRelease<mysql_free_result>>;

MysqlPtr Connect() {
  MysqlPtr m(mysql_init(nullptr));
  if (!m) throw std::runtime_error("mysql_init");
  // A Unix socket is found by its path, so this connection does not depend on the network
  // namespace the thread is in.
  unsigned int proto = MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &proto);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::string sock = Env("SANDBOX_DB_SOCKET");
  // No database is chosen yet, since the constructor has still to create it. Multi-statement mode
  // lets one call carry all of SchemaSql.
  if (!mysql_real_connect(m.get(), nullptr, "root", nullptr, nullptr, 0,
                          sock.c_str(), CLIENT_MULTI_STATEMENTS)) {
    throw std::runtime_error("scratch MariaDB: " +
                             std::string(mysql_error(m.get())));
  }
  return m;
}

void Run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << mysql_error(m) << "\n" << sql;
    return;
  }
  // Drain every result of a multi-statement text.
  do {
    // Each result must be fetched and freed before the connection accepts another command.
    ResPtr r(mysql_store_result(m));
  } while (mysql_next_result(m) == 0);
  // mysql_next_result ends the loop both after the last statement and on an error; only the error
  // number tells them apart. Statements after a failed one are not run.
  if (mysql_errno(m) != 0) ADD_FAILURE() << "SQL failed: " << mysql_error(m);
}

}  // namespace

// Names no database, so the tables land in the one selected on the connection.
const char* const SchemaSql =
    "CREATE TABLE system_configs ("
    " id BIGINT AUTO_INCREMENT PRIMARY KEY,"
    " config_key VARCHAR(191) NULL, config_value TEXT NULL,"
    " value_type VARCHAR(32) NULL"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;"
    "CREATE TABLE users ("
    " id BIGINT AUTO_INCREMENT PRIMARY KEY,"
    " public_id VARCHAR(64) NULL, is_test TINYINT NOT NULL DEFAULT 0,"
    " test_batch VARCHAR(64) NULL, deleted_at DATETIME NULL"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;"
    "CREATE TABLE user_profiles ("
    " user_id BIGINT PRIMARY KEY, avatar_url VARCHAR(2048) NULL"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;";

std::string ScratchDb::User() { return Env("SANDBOX_DB_USER"); }
std::string ScratchDb::Password() { return Env("SANDBOX_DB_PASSWORD"); }

ScratchDb::ScratchDb(std::string name, std::string loginName, bool dropOnExit)
    : name_(std::move(name)),
      loginName_(std::move(loginName)),
      drop_(dropOnExit),
      conn_(Connect()) {
  MYSQL* m = conn_.get();
  // Clears what an earlier run left under the same name. The name is put between backticks
  // unescaped, so it must not contain one.
  Run(m, "DROP DATABASE IF EXISTS `" + name_ + "`");
  Run(m, "CREATE DATABASE `" + name_ +
             "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  if (mysql_select_db(m, name_.c_str()) != 0) {
    throw std::runtime_error("select db: " + std::string(mysql_error(m)));
  }
  Run(m, SchemaSql);
}

namespace {
// The pid separates test processes and the counter the calls within one; all prefixes share the
// counter. In process 4321, a first call with "t" gives t4321_0 and a next one with "im_" gives
// im_4321_1.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(getpid()) + "_" + std::to_string(counter++);
}
}  // namespace

ScratchDb ScratchDb::Fresh() {
  std::string name = UniqueName("t");
  return ScratchDb(name, name, true);
}

ScratchDb ScratchDb::PrivateIm() {
  ScratchDb db(UniqueName("im_"), "im", true);
  // The DSN says "im" while the real name is unique; the relay in this network maps one to the
  // other. From here on the calling thread is in that network.
  db.network_ = std::make_unique<TestNetwork>(db.name_);
  return db;
}

// Works on the one shared name: each call empties it, and the last content stays behind.
ScratchDb ScratchDb::Im() { return ScratchDb("im", "im", false); }

ScratchDb::ScratchDb(ScratchDb&&) noexcept = default;

ScratchDb::~ScratchDb() {
  // Back in the sandbox's network before the database goes.
  network_.reset();
  // A moved-from object has no connection left, so it does not drop the database that its
  // successor uses.
  if (conn_ && drop_) {
    std::string sql = "DROP DATABASE IF EXISTS `" + name_ + "`";
    mysql_real_query(conn_.get(), sql.data(), sql.size());
  }
}

std::string ScratchDb::dsn() const {
  // Port 3307 is the relay inside a TestNetwork with a database and the server itself in the
  // sandbox's network.
  return User() + ":" + Password() + "@tcp(127.0.0.1:3307)/" + loginName_;
}

void ScratchDb::exec(const std::string& sql) const { Run(conn_.get(), sql); }

std::vector<Row> ScratchDb::query(const std::string& sql) const {
  MYSQL* m = conn_.get();
  std::vector<Row> rows;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << mysql_error(m) << "\n" << sql;
    return rows;
  }
  ResPtr r(mysql_store_result(m));
  // A statement that yields no result set, such as an UPDATE, gives no rows.
  if (!r) return rows;
  unsigned n = mysql_num_fields(r.get());
  while (MYSQL_ROW row = mysql_fetch_row(r.get())) {
    unsigned long* lens = mysql_fetch_lengths(r.get());
    Row out;
    for (unsigned i = 0; i < n; ++i) {
      if (row[i]) {
        // The length is passed because a value may contain zero bytes; SQL NULL becomes nullopt,
        // distinct from an empty string.
        out.emplace_back(std::string(row[i], lens[i]));
      } else {
        out.emplace_back(std::nullopt);
      }
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

// Turns it's into 'it\'s' and a zero byte into \0. This relies on the server reading backslash as
// an escape, so not under NO_BACKSLASH_ESCAPES.
std::string ScratchDb::Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    if (c == '\0') {
      out += "\\0";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string ScratchDb::QuoteOrNull(const std::optional<std::string>& s) {
  // NULL stays unquoted, since in quotes it would be a four-letter text.
  return s ? Quote(*s) : std::string("NULL");
}

}  // namespace support
