/*
 * Gives tests scratch MariaDB databases and tells them, from environment variables, whether the
 * sandbox is there. A ScratchDb opens an administrator connection, recreates its database, loads
 * the schema and keeps that connection for exec and query until it is destroyed. Failing to
 * connect or to select the database throws, while failing SQL is recorded as a test failure and
 * the test goes on.
 */
#include "platform/testing/sandbox.hpp"

#include <mysql.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace platform::testing {
namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

MYSQL* Connect() {
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw std::runtime_error("mysql_init");
  unsigned int proto = MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &proto);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::string sock = Env("SANDBOX_DB_SOCKET");
  // CLIENT_MULTI_STATEMENTS lets one call carry several statements, as kSchemaSql does with its
  // three tables.
  if (!mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, sock.c_str(),
                          CLIENT_MULTI_STATEMENTS)) {
    // The message lives in the handle, so it is copied before mysql_close frees it.
    std::string err = mysql_error(m);
    mysql_close(m);
    throw std::runtime_error("scratch MariaDB: " + err);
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
    // Null for a statement without rows, such as CREATE TABLE.
    MYSQL_RES* r = mysql_store_result(m);
    if (r) mysql_free_result(r);
  } while (mysql_next_result(m) == 0);
  // mysql_next_result ends the loop both at the last result (-1) and on an error (above 0); the
  // error number tells them apart.
  if (mysql_errno(m) != 0) ADD_FAILURE() << "SQL failed: " << mysql_error(m);
}

}  // namespace

const char* const kSchemaSql =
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

bool InSandbox() { return Env("MIGRATE_SANDBOX") == "1"; }

std::string SandboxSkipReason() {
  std::string why = Env("MIGRATE_SANDBOX_UNAVAILABLE");
  if (why.empty()) why = "not started by tools/sandbox/run.sh";
  return "needs the test sandbox: " + why;
}

bool SkipsForbidden() { return Env("CI") == "true"; }

std::string SandboxTlsCert() { return Env("SANDBOX_DIR") + "/tls/server.crt"; }
std::string SandboxTlsKey() { return Env("SANDBOX_DIR") + "/tls/server.key"; }
std::string SandboxDir() { return Env("SANDBOX_DIR"); }

std::string ScratchDb::User() { return Env("SANDBOX_DB_USER"); }
std::string ScratchDb::Password() { return Env("SANDBOX_DB_PASSWORD"); }

// The name goes between backticks unescaped, so it must contain none. Dropping first gives an
// empty database even if an earlier run left one behind.
ScratchDb::ScratchDb(std::string name, bool dropOnExit)
    : name_(std::move(name)), drop_(dropOnExit) {
  MYSQL* m = Connect();
  conn_ = m;
  Run(m, "DROP DATABASE IF EXISTS `" + name_ + "`");
  Run(m, "CREATE DATABASE `" + name_ +
             "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  // The schema's table names carry no database name, so this one must be current before they are
  // created.
  if (mysql_select_db(m, name_.c_str()) != 0) {
    throw std::runtime_error("select db: " + std::string(mysql_error(m)));
  }
  Run(m, kSchemaSql);
}

// The process id keeps parallel test processes apart and the counter keeps databases within one
// process apart: process 4242 makes t4242_0, then t4242_1.
ScratchDb ScratchDb::Fresh() {
  static std::atomic<int> counter{0};
  std::string name =
      "t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  return ScratchDb(name, true);
}

// The database outlives the object; the next Im() replaces it.
ScratchDb ScratchDb::Im() { return ScratchDb("im", false); }

ScratchDb::ScratchDb(ScratchDb&& o) noexcept
    : name_(std::move(o.name_)), drop_(o.drop_), conn_(o.conn_) {
  // With a null connection the moved-from object's destructor returns early, so the database is
  // dropped and the connection closed once, by the new owner.
  o.conn_ = nullptr;
  o.drop_ = false;
}

ScratchDb::~ScratchDb() {
  auto* m = static_cast<MYSQL*>(conn_);
  if (!m) return;
  if (drop_) {
    std::string sql = "DROP DATABASE IF EXISTS `" + name_ + "`";
    mysql_real_query(m, sql.data(), sql.size());
  }
  mysql_close(m);
}

std::string ScratchDb::dsn() const {
  return User() + ":" + Password() + "@tcp(127.0.0.1:3307)/" + name_;
}

void ScratchDb::exec(const std::string& sql) const {
  Run(static_cast<MYSQL*>(conn_), sql);
}

// SQL NULL becomes an empty optional, distinct from an empty string. Failed SQL fails the test and
// gives no rows.
std::vector<Row> ScratchDb::query(const std::string& sql) const {
  auto* m = static_cast<MYSQL*>(conn_);
  std::vector<Row> rows;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "SQL failed: " << mysql_error(m) << "\n" << sql;
    return rows;
  }
  MYSQL_RES* r = mysql_store_result(m);
  if (!r) return rows;
  unsigned n = mysql_num_fields(r);
  while (MYSQL_ROW row = mysql_fetch_row(r)) {
    // The lengths keep values that contain NUL bytes whole; they hold for the current row only.
    unsigned long* lens = mysql_fetch_lengths(r);
    Row out;
    for (unsigned i = 0; i < n; ++i) {
      if (row[i]) {
        out.emplace_back(std::string(row[i], lens[i]));
      } else {
        out.emplace_back(std::nullopt);
      }
    }
    rows.push_back(std::move(out));
  }
  mysql_free_result(r);
  return rows;
}

// For example, it's becomes 'it\'s'. The backslash escapes count on the server not running in
// NO_BACKSLASH_ESCAPES mode.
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

}  // namespace platform::testing
