#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::testing {

// True inside tools/sandbox/run.sh, which provides a private network with the
// test host names, a test CA trusted system-wide, a tmpfs on /www with
// /www/backup, and a scratch MariaDB on 127.0.0.1:3307.
bool InSandbox();
// Why the sandbox is missing, for GTEST_SKIP.
std::string SandboxSkipReason();
// True with CI=true in the environment: there a test that lacks what it
// needs fails instead of skipping, so that a green run never hides the
// end-to-end, fault and secret tests behind skips.
bool SkipsForbidden();

// The names the sandbox's hosts file maps to 127.0.0.1 and its server
// certificate covers.
inline constexpr const char* kBucket = "sorane-avatars-1250000000";
inline constexpr const char* kBucketHost =
    "sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com";
inline constexpr const char* kPublicHost = "avatars.sorane.test";

// Paths of the sandbox's TLS material (PEM): the server certificate and key
// for the names above, signed by the sandbox CA.
std::string SandboxTlsCert();
std::string SandboxTlsKey();
std::string SandboxDir();

using Row = std::vector<std::optional<std::string>>;

// A database on the scratch server, reached as an administrator over its
// socket. Fresh() makes a new uniquely named database with the application's
// three tables; Im() empties and recreates the database "im", the only name
// the command accepts (tests that use it hold the CTest lock "sandbox_im").
class ScratchDb {
 public:
  static ScratchDb Fresh();
  static ScratchDb Im();
  ~ScratchDb();
  ScratchDb(ScratchDb&&) noexcept;
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  const std::string& name() const { return name_; }
  // A DSN for the application user, e.g. "migrator:pw@tcp(127.0.0.1:3307)/im".
  std::string dsn() const;
  static std::string User();
  static std::string Password();

  // Runs SQL as the administrator in this database; fails the test on error.
  void exec(const std::string& sql) const;
  std::vector<Row> query(const std::string& sql) const;
  // SQL string literal for s (quotes and backslashes escaped).
  static std::string Quote(const std::string& s);

 private:
  explicit ScratchDb(std::string name, bool dropOnExit);
  std::string name_;
  bool drop_ = false;
  void* conn_ = nullptr;  // MYSQL*
};

// The three tables the command relies on.
extern const char* const kSchemaSql;

}  // namespace platform::testing

// The one skip rule for tests that need something the machine may lack:
// skipped with the reason, or failed with it under CI=true. Only in
// functions that return void (test bodies, SetUp).
#define SKIP_OR_FAIL_IN_CI(reason)                                   \
  do {                                                               \
    if (::platform::testing::SkipsForbidden()) {                     \
      FAIL() << (reason) << " (CI=true: failed instead of skipped)"; \
    }                                                                \
    GTEST_SKIP() << (reason);                                        \
  } while (0)

#define REQUIRE_SANDBOX()                                           \
  do {                                                              \
    if (!::platform::testing::InSandbox())                          \
      SKIP_OR_FAIL_IN_CI(::platform::testing::SandboxSkipReason()); \
  } while (0)
