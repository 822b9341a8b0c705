// rehearse-shell: the rehearsal's production stand-in, handed to a shell
// script. It sets up what `make rehearse` sets up (the database "im" with
// the settings and the 100 fixture users, the COS emulator with an empty
// private bucket, ten generated avatars), then runs
//
//   rehearse-shell [--acl-refused] [--slow-put=MS [--slow-puts=N]] -- CMD
//   [ARG...]
//
// with the environment an operator sets (IM_ENV, IM_DB_DSN and the two
// keys), BUCKET and MEDIA as the runbook's section 5 names them, and the
// build's commands first on PATH, so that the runbook's own blocks run
// against the real binaries. --acl-refused makes the bucket refuse the first
// public-read grant (AccessDenied); --slow-put=MS holds every upload that
// long, time enough to interrupt a run in the middle, or only the first N
// with --slow-puts=N, so that a run after the interrupted ones goes at its
// own pace. Exits with CMD's status. For packaging/check-runbook.sh; runs only
// inside the sandbox.

#include "tests/support/isolation.hpp"
#include "tests/testbed/commands.hpp"
#include "tests/testbed/testbed.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> command;
bool aclRefused = false;
int slowPutMs = 0;
int slowPuts = -1;
int commandStatus = 1;

// The command's own terminal and descriptors: it is run the way a shell
// runs a child, so that an interactive script or tmux inside keeps them. Its
// environment is this process's with env laid over it, built before the
// fork so that the child only calls exec.
int runInherited(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  std::vector<char*> args;
  for (auto& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RehearseShell, Run) {
  REQUIRE_SANDBOX();
  // The sandbox's "im", which the runbook's own blocks and the checks of
  // packaging/check-runbook.sh reach through the server's socket.
  support::TestbedOptions options;
  options.sandboxIm = true;
  support::Testbed bed(options);
  ASSERT_FALSE(::testing::Test::HasFailure());
  if (aclRefused) {
    support::Fault f;
    f.op = "acl";
    f.status = 403;
    f.code = "AccessDenied";
    f.times = 1;
    bed.cos().fault(f);
  }
  if (slowPutMs > 0) {
    support::Fault f;
    f.op = "put";
    f.delayMs = slowPutMs;
    f.times = slowPuts;
    bed.cos().fault(f);
  }
  auto env = bed.env();
  const std::string build =
      std::filesystem::path(MIGRATE_BINARY).parent_path().string();
  env["PATH"] = build + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  env["BUCKET"] = support::Bucket;
  env["MEDIA"] = bed.mediaDir();
  commandStatus = runInherited(command, env);
}

// Only a failed expectation of the set-up, with its file and line.
class failuresOnly : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?",
            r.line_number(), r.message());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--acl-refused") {
      aclRefused = true;
    } else if (a.rfind("--slow-put=", 0) == 0) {
      slowPutMs = std::atoi(a.c_str() + 11);
    } else if (a.rfind("--slow-puts=", 0) == 0) {
      slowPuts = std::atoi(a.c_str() + 12);
    } else {
      fprintf(stderr, "rehearse-shell: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  for (; i < argc; ++i) command.emplace_back(argv[i]);
  if (command.empty()) {
    fprintf(stderr,
            "usage: rehearse-shell [--acl-refused] [--slow-put=MS "
            "[--slow-puts=N]] -- CMD [ARG...]\n");
    return 2;
  }
  GTEST_FLAG_SET(brief, true);
  int fake = 1;
  ::testing::InitGoogleTest(&fake, argv);
  auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new failuresOnly);
  if (RUN_ALL_TESTS() != 0) {
    fprintf(stderr, "rehearse-shell: the test bed could not be set up\n");
    return 1;
  }
  return commandStatus;
}
