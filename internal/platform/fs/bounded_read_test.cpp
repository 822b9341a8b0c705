/*
 * Checks ReadRegularAtMost against real files, directories and pipes in a temporary directory. One
 * test covers sizes around the limit and file types that are refused, the other makes the stat and
 * read calls fail and checks the error they leave. Both walk a table and open descriptors
 * themselves, because the function under test takes an open one.
 */
#include "platform/fs/fs.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace platform::fs {
namespace {

using Why = ReadRefused::Why;

TEST(ReadRegularAtMost, TheBytesOfARegularFileWithinTheLimitAndWhyNotElse) {
  fakes::TempDir tmp;
  const std::string limit4 = "abcd";
  tmp.write("empty", "");
  tmp.write("under", "abc");
  tmp.write("at", limit4);
  tmp.write("over", "abcde");
  ASSERT_EQ(::mkdir((tmp.path() + "/dir").c_str(), 0700), 0);
  // No process writes to this pipe, so a plain blocking open for reading would hang; openNoFollow
  // opens without blocking.
  ASSERT_EQ(::mkfifo((tmp.path() + "/fifo").c_str(), 0600), 0);
  // With "/" as its base a Root leaves the absolute temporary paths unchanged.
  const Root root("/");
  const struct {
    const char* name;
    std::variant<std::string, Why> want;
  } cases[] = {
      {"empty", std::string()}, {"under", std::string("abc")},
      {"at", limit4},           {"over", Why::TooLarge},
      {"dir", Why::NotRegular}, {"fifo", Why::NotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.path() + "/" + c.name;
    auto fd = std::string(c.name) == "dir" ? root.openDirectory(path)
                                           : root.openNoFollow(path);
    ASSERT_TRUE(fd.ok()) << fd.error().message();
    auto got = ReadRegularAtMost(*fd, 4, path);
    if (const auto* bytes = std::get_if<std::string>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), *bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<ReadRefused>(got));
      const auto& refused = std::get<ReadRefused>(got);
      EXPECT_EQ(refused.why, std::get<Why>(c.want));
      // These refusals come from a rule, not from a failed call, so there is no error to carry.
      EXPECT_FALSE(refused.cause);
    }
  }
}

TEST(ReadRegularAtMost, FailedCallsKeepTheirErrorNamingThePath) {
  fakes::TempDir tmp;
  tmp.write("f", "abc");
  const std::string path = tmp.path() + "/f";
  // A descriptor that is not open fails at the check; one open for writing
  // only passes it and fails at the read.
  const common::Fd closed(-1);
  const common::Fd writeOnly(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(writeOnly.get(), 0);
  const struct {
    const char* name;
    const common::Fd& fd;
    Why why;
    const char* call;
  } cases[] = {
      {"not open", closed, Why::StatFailed, "stat "},
      {"write only", writeOnly, Why::ReadFailed, "read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadRegularAtMost(c.fd, 4, path);
    ASSERT_TRUE(std::holds_alternative<ReadRefused>(got));
    const auto& refused = std::get<ReadRefused>(got);
    EXPECT_EQ(refused.why, c.why);
    ASSERT_TRUE(refused.cause);
    // rfind from position 0 tests for a prefix; the system's own reason text after it is left
    // unchecked.
    EXPECT_EQ(refused.cause->message().rfind(c.call + path + ": ", 0), 0u)
        << refused.cause->message();
    // Both cases end in EBADF, so only the reason and the call's name tell them apart.
    EXPECT_EQ(refused.cause->sys().value(), EBADF);
  }
}

}  // namespace
}  // namespace platform::fs
