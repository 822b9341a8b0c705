#include "platform/fs/lock.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform::fs {
namespace {

common::Fd OpenRead(const std::string& p) {
  return common::Fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(FlockLock, HeldPerOpenFileAndFoundOnlyForThatFile) {
  fakes::TempDir tmp;
  tmp.write("a", "");
  tmp.write("b", "");
  common::Fd a1 = OpenRead(tmp.path() + "/a");
  common::Fd a2 = OpenRead(tmp.path() + "/a");
  common::Fd b = OpenRead(tmp.path() + "/b");
  ASSERT_TRUE(a1.valid() && a2.valid() && b.valid());

  auto none = FindExclusiveFlockHolder(a2, "/a");
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());

  const auto before = std::chrono::system_clock::now();
  auto first = TryLockExclusive(a1, "/a");
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  // Another open of the same file, in the same process, is refused.
  auto second = TryLockExclusive(a2, "/a");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);

  auto held = FindExclusiveFlockHolder(a2, "/a");
  ASSERT_TRUE(held.ok()) << held.error().message();
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->pid, static_cast<long>(getpid()));
  ASSERT_TRUE((*held)->started.has_value());
  // This process started before the test, and not in the future.
  EXPECT_LE(*(*held)->started, before + std::chrono::seconds(1));

  // Another file on the same device is not confused with it.
  auto other = FindExclusiveFlockHolder(b, "/b");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());

  // A shared lock is no exclusive holder.
  ASSERT_EQ(flock(b.get(), LOCK_SH), 0);
  other = FindExclusiveFlockHolder(b, "/b");
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->has_value());

  a1 = common::Fd();
  auto again = TryLockExclusive(a2, "/a");
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace platform::fs
