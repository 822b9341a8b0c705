
#include "tests/support/sandbox.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace support {
namespace {

using fakes::TempDir;

// Run again as a child with a chosen environment by the tests below; in the
// suite itself it runs in the sandbox and passes.
TEST(sandboxProbe, NeedsTheSandbox) { REQUIRE_SANDBOX(); }

TEST(SkipOrFailInCi, SandboxTestFailsInsteadOfSkippingUnderCi) {
  const struct {
    std::map<std::string, std::string> env;
    int status;
    const char* shows;
  } cases[] = {
      {{}, 0, "[  SKIPPED ]"},
      {{{"CI", "false"}}, 0, "[  SKIPPED ]"},
      {{{"CI", "true"}}, 1, "[  FAILED  ]"},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    // Nothing of the sandbox's own environment reaches the child.
    o.env = c.env;
    auto r = RunProcess(
        {"/proc/self/exe", "--gtest_filter=sandboxProbe.NeedsTheSandbox"}, o);
    const std::string ci = c.env.empty() ? "unset" : c.env.at("CI");
    EXPECT_EQ(r.status, c.status) << "CI " << ci << "\n" << r.out;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << "CI " << ci << "\n"
                                                      << r.out;
  }
}

TEST(SkipOrFailInCi, SandboxScriptFailsWhereNoNamespaceCanBeMade) {
  // An unshare that always fails stands for a machine without namespaces.
  TempDir bin;
  const std::string fake = bin.path() + "/unshare";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\nexit 1\n";
  }
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const std::string script = std::string(SOURCE_DIR) + "/tools/sandbox/run.sh";
  const struct {
    const char* ci;
    int status;
    const char* out;
    const char* errHas;
  } cases[] = {
      {"", 0, "skip\n", "tests that need it will be skipped"},
      {"true", 1, "", "CI=true, so the run fails"},
  };
  for (const auto& c : cases) {
    ProcessOptions o;
    o.env = {{"PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin"}};
    if (*c.ci != '\0') o.env["CI"] = c.ci;
    auto r = RunProcess({"/bin/bash", script, "echo", "skip"}, o);
    EXPECT_EQ(r.status, c.status) << "CI=" << c.ci << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << "CI=" << c.ci;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace support
