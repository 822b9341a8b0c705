#pragma once

// What the commands' guard tests through the real binary share: the two
// guards' messages, a login whose password no output may show, the
// environment of a run, and the refusal of a run beside another.

#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>

namespace support {

inline constexpr const char* ImEnvMessage =
    "this scoped tool requires IM_ENV=production\n";
inline constexpr const char* TargetMessage =
    "database target confirmation failed\n";

// The user guard-test with a password of the command's own: the refused runs
// never connect, and the runs that pass use a login no server accepts.
struct GuardLogin {
  std::string password;

  // A DSN with this login and the given network part and rest.
  std::string dsn(const std::string& net,
                  const std::string& rest = "/im") const {
    return "guard-test:" + password + "@" + net + rest;
  }

  // Fails the test when the run's output or errors show the password.
  void expectNoSecret(const ProcessResult& res,
                      const std::string& label = {}) const {
    EXPECT_EQ(res.err.find(password), std::string::npos) << label;
    EXPECT_EQ(res.out.find(password), std::string::npos) << label;
  }

  // Fails the test unless a guard refused the run with message alone: exit
  // 1, nothing on standard output, and the password shown nowhere.
  void expectRefused(const ProcessResult& res, const std::string& message,
                     const std::string& label = {}) const {
    EXPECT_EQ(res.status, 1) << label;
    EXPECT_EQ(res.err, message) << label;
    EXPECT_EQ(res.out, "") << label;
    expectNoSecret(res, label);
  }
};

// IM_ENV and IM_DB_DSN as given, nothing else; nullopt leaves one unset.
inline std::map<std::string, std::string> GuardEnv(
    const std::optional<std::string>& imEnv,
    const std::optional<std::string>& dbDsn) {
  std::map<std::string, std::string> e;
  if (imEnv) e["IM_ENV"] = *imEnv;
  if (dbDsn) e["IM_DB_DSN"] = *dbDsn;
  return e;
}

// All that a writing run prints when it finds the process pid holding the
// run lock, before it has touched the links.
inline std::regex RunLockRefusal(long pid) {
  return std::regex(
      "another run is in progress \\(pid " + std::to_string(pid) +
      ", since [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\\): "
      "only one run at a time may work on /www/backup; database links "
      "unchanged\n");
}

}  // namespace support
