#pragma once

#include <gtest/gtest.h>

#include <string>

namespace support {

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
inline constexpr const char* Bucket = "sorane-avatars-1250000000";
inline constexpr const char* BucketHost =
    "sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com";
inline constexpr const char* PublicHost = "avatars.sorane.test";
// The application's own web host, where the fixture avatars were served
// before the move; the emulator serves its files.
inline constexpr const char* LegacyHost = "sorane.app";

// Paths of the sandbox's TLS material (PEM): the server certificate and key
// for the names above, signed by the sandbox CA.
std::string SandboxTlsCert();
std::string SandboxTlsKey();
std::string SandboxDir();

// A variable the sandbox sets for the tests (database socket and account,
// directories); "" when it is unset.
std::string Env(const char* name);

}  // namespace support

// The one skip rule for tests that need something the machine may lack:
// skipped with the reason, or failed with it under CI=true. Only in
// functions that return void (test bodies, SetUp).
#define SKIP_OR_FAIL_IN_CI(reason)                                   \
  do {                                                               \
    if (::support::SkipsForbidden()) {                               \
      FAIL() << (reason) << " (CI=true: failed instead of skipped)"; \
    }                                                                \
    GTEST_SKIP() << (reason);                                        \
  } while (0)

#define REQUIRE_SANDBOX()                                 \
  do {                                                    \
    if (!::support::InSandbox())                          \
      SKIP_OR_FAIL_IN_CI(::support::SandboxSkipReason()); \
  } while (0)
