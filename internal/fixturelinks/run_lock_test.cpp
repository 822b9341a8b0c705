#include "fixturelinks/run_lock.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixturelinks {
namespace {

struct Backup {
  Backup() : root(tmp.path()) {
    EXPECT_EQ(mkdir((tmp.path() + "/www").c_str(), 0755), 0);
    EXPECT_EQ(mkdir((tmp.path() + "/www/backup").c_str(), 0755), 0);
  }
  fakes::TempDir tmp;
  platform::fs::Root root;
};

const std::regex Since(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

TEST(RunLock, OneRunAtATimeAndTheHolderNamed) {
  Backup b;
  auto none = FindRunHolder(b.root);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  std::optional<RunLock> first;
  {
    auto r = TakeRunLock(b.root);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->has_value());
    first = std::move(*r);
  }
  auto second = TakeRunLock(b.root);
  ASSERT_FALSE(second.ok());
  const std::string pid = std::to_string(getpid());
  EXPECT_TRUE(std::regex_match(
      second.error().message(),
      std::regex("another run is in progress \\(pid " + pid +
                 ", since [0-9T:Z-]{20}\\): only one run at a time may work "
                 "on /www/backup")))
      << second.error().message();

  auto holder = FindRunHolder(b.root);
  ASSERT_TRUE(holder.ok()) << holder.error().message();
  ASSERT_TRUE(holder->has_value());
  EXPECT_EQ((*holder)->pid, getpid());
  EXPECT_TRUE(std::regex_match((*holder)->since, Since)) << (*holder)->since;

  first.reset();
  holder = FindRunHolder(b.root);
  ASSERT_TRUE(holder.ok());
  EXPECT_FALSE(holder->has_value());
  auto again = TakeRunLock(b.root);
  EXPECT_TRUE(again.ok() && again->has_value());
}

// A run killed outright leaves nothing that blocks the next one.
TEST(RunLock, HeldByAnotherProcessUntilItIsKilled) {
  Backup b;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = TakeRunLock(b.root);
    const char c = r.ok() && r->has_value() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'y');

  auto holder = FindRunHolder(b.root);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->has_value());
  EXPECT_EQ((*holder)->pid, child);
  auto refused = TakeRunLock(b.root);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("(pid " + std::to_string(child) +
                                           ", since "),
            std::string::npos)
      << refused.error().message();

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  auto again = TakeRunLock(b.root);
  EXPECT_TRUE(again.ok() && again->has_value());
}

// Nothing can be written below a backup root that cannot be opened, so
// there is nothing to lock: the run's own first write there says why.
TEST(RunLock, MissingBackupRoot) {
  fakes::TempDir tmp;
  platform::fs::Root root(tmp.path());
  auto r = TakeRunLock(root);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->has_value());
  auto h = FindRunHolder(root);
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_FALSE(h->has_value());
}

// A run that refuses before the links are touched says they are unchanged,
// and a second one is refused while the first holds the lock.
TEST(RunLock, HeldBeforeTheLinks) {
  Backup b;
  std::optional<RunLock> first;
  auto taken = HoldRunLockBeforeLinks(b.root, first);
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  ASSERT_TRUE(first.has_value());

  std::optional<RunLock> second;
  auto refused = HoldRunLockBeforeLinks(b.root, second);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with(
      "another run is in progress (pid " + std::to_string(getpid())))
      << refused.error().message();
  EXPECT_TRUE(refused.error().message().ends_with(
      "only one run at a time may work on /www/backup; database links "
      "unchanged"))
      << refused.error().message();
  EXPECT_FALSE(second.has_value());

  fakes::TempDir bare;
  std::optional<RunLock> none;
  auto missing = HoldRunLockBeforeLinks(platform::fs::Root(bare.path()), none);
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace fixturelinks
