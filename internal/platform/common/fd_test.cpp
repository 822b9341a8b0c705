#include "platform/common/fd.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace platform::common {
namespace {

Fd OpenNull() { return Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

TEST(FdTest, CloseReportsFailureAndReleasesTheDescriptorEitherWay) {
  Fd fd = OpenNull();
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(fd.close("/f").ok());
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(fd.close("/f").ok());  // nothing held, nothing to do

  Fd again = OpenNull();
  ASSERT_TRUE(again.valid());
  const int n = again.release();
  ASSERT_EQ(::close(n), 0);
  Fd stale(n);
  auto closed = stale.close("/f");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "close /f: bad file descriptor");
  EXPECT_EQ(closed.error().sys().value(), EBADF);
  EXPECT_FALSE(stale.valid());
}

// A move hands the descriptor on, and an assignment closes the one it
// replaces, so that neither is closed twice nor left open.
TEST(FdTest, MoveHandsTheDescriptorOnAndAssignmentClosesTheOldOne) {
  Fd first = OpenNull();
  const int n = first.get();
  Fd moved(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.get(), n);

  moved = OpenNull();
  EXPECT_NE(::fcntl(moved.get(), F_GETFD), -1);
  errno = 0;
  EXPECT_EQ(::fcntl(n, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace platform::common
