/*
 * Answers questions about the test sandbox from environment variables, read afresh on each call,
 * so a child started with another environment gets its own answers.
 */
#include "tests/support/sandbox.hpp"

#include <cstdlib>

namespace support {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool InSandbox() { return Env("MIGRATE_SANDBOX") == "1"; }

std::string SandboxSkipReason() {
  std::string why = Env("MIGRATE_SANDBOX_UNAVAILABLE");
  // Env gives an empty string for an unset variable too, so both cases get this default.
  if (why.empty()) why = "not started by tools/sandbox/run.sh";
  return "needs the test sandbox: " + why;
}

bool SkipsForbidden() { return Env("CI") == "true"; }

std::string SandboxTlsCert() { return Env("SANDBOX_DIR") + "/tls/server.crt"; }
std::string SandboxTlsKey() { return Env("SANDBOX_DIR") + "/tls/server.key"; }
std::string SandboxDir() { return Env("SANDBOX_DIR"); }

}  // namespace support
