/*
 * Exercises the rooted file tree and its descriptor functions on real files, with a temporary
 * directory standing in as "/". Root or CreateExclusiveAt yields a descriptor, which then goes to
 * the functions that stat, read or write it. Failures come from real conditions, such as a
 * directory, a missing name or a descriptor opened in the wrong mode, and their full messages are
 * compared, so the rooted path must not leak into them. Each test gets its own fixture object and
 * makes the entries it needs.
 */
#include "platform/fs/fs.hpp"

#include "tests/fakes/files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace platform::fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // Until this runs, root_ has the default base "/", the real file system; afterwards "/f" means
  // the file f inside dir_.
  void SetUp() override { root_ = Root(dir_.path()); }
  std::string real(const std::string& name) { return dir_.path() + "/" + name; }

  fakes::TempDir dir_;
  Root root_;
};

// The expected size is only a hint and the limit alone cuts: with 100 bytes on disk, limit 50
// gives 50 and expected 5000 still gives 100.
TEST_F(FsTest, ReadAtMostStopsAtTheLimitWhateverSizeWasExpected) {
  dir_.write("f", std::string(100, 'x'));
  struct Case {
    size_t limit;
    uint64_t expected;
    size_t got;
  } cases[] = {
      {1000, 100, 100},                  // the size as it was checked
      {1000, 0, 100},                    // a file that grew from empty
      {1000, 5000, 100},                 // one that shrank
      {101, 100, 100},                   // the limit one past the size
      {100, 100, 100},   {50, 100, 50},  // cut short
      {0, 100, 0},
  };
  for (const Case& c : cases) {
    // Reading moves the descriptor's offset, so each case opens the file again to start at byte 0.
    auto fd = root_.openNoFollow("/f");
    ASSERT_TRUE(fd.ok());
    auto data = ReadAtMost(*fd, c.limit, c.expected, "/f");
    ASSERT_TRUE(data.ok()) << data.error().message();
    EXPECT_EQ(*data, std::string(c.got, 'x'))
        << "limit " << c.limit << " expected " << c.expected;
  }
}

TEST_F(FsTest, ReadOfADirectoryNamesThePath) {
  ASSERT_EQ(::mkdir(real("d").c_str(), 0700), 0);
  // Opening a directory read-only succeeds, so the error has to come from the read below.
  auto fd = root_.openNoFollow("/d");
  ASSERT_TRUE(fd.ok());
  auto info = Stat(*fd, "/d");
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->regular);
  auto data = ReadAtMost(*fd, 10, 0, "/d");
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "read /d: is a directory");
}

// What is checked on the descriptor is what is read: a regular file within
// the limit gives its bytes, anything else a reason without bytes.
TEST_F(FsTest, ReadRegularAtMostGivesTheBytesOfARegularFileWithinTheLimit) {
  using Why = ReadRefused::Why;
  // Five bytes put the limits 5 and 4 on either side of the boundary: a file exactly as large as
  // the limit is accepted.
  dir_.write("f", "12345");
  ASSERT_EQ(::mkdir(real("d").c_str(), 0700), 0);
  const struct {
    const char* path;
    size_t limit;
    std::optional<Why> refused;  // none: the bytes
  } cases[] = {
      {"/f", 5, std::nullopt},
      {"/f", 100, std::nullopt},
      {"/f", 4, Why::TooLarge},
      {"/d", 100, Why::NotRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    auto fd = root_.openNoFollow(c.path);
    ASSERT_TRUE(fd.ok());
    auto got = ReadRegularAtMost(*fd, c.limit, c.path);
    if (!c.refused) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_EQ(std::get<std::string>(got), "12345");
    } else {
      ASSERT_TRUE(std::holds_alternative<ReadRefused>(got));
      EXPECT_EQ(std::get<ReadRefused>(got).why, *c.refused);
      // These refusals are verdicts on a status that was read successfully, so there is no failed
      // call to report.
      EXPECT_FALSE(std::get<ReadRefused>(got).cause.has_value());
    }
  }
  // A descriptor opened for writing only cannot be read: the read's error,
  // naming the path, is the cause.
  auto w = Root(dir_.path()).openDirectory("/");
  ASSERT_TRUE(w.ok());
  // The new file is regular and empty, so it passes both checks and only the read can fail.
  auto wfd = CreateExclusiveAt(*w, "g", 0600, "/g");
  ASSERT_TRUE(wfd.ok());
  auto got = ReadRegularAtMost(*wfd, 10, "/g");
  ASSERT_TRUE(std::holds_alternative<ReadRefused>(got));
  EXPECT_EQ(std::get<ReadRefused>(got).why, Why::ReadFailed);
  ASSERT_TRUE(std::get<ReadRefused>(got).cause.has_value());
  EXPECT_EQ(std::get<ReadRefused>(got).cause->message(),
            "read /g: bad file descriptor");
}

TEST_F(FsTest, StatTellsARegularFileFromALinkToIt) {
  dir_.write("f", "12345");
  // The target is relative, so it resolves beside the link, inside the temporary directory.
  ASSERT_EQ(::symlink("f", real("l").c_str()), 0);

  auto file = root_.statNoFollow("/f");
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->regular);
  EXPECT_EQ(file->size, 5u);

  auto link = root_.statNoFollow("/l");
  ASSERT_TRUE(link.ok());
  EXPECT_FALSE(link->regular);

  auto missing = root_.statNoFollow("/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "stat /missing: no such file or directory");

  auto fd = root_.openNoFollow("/f");
  ASSERT_TRUE(fd.ok());
  auto opened = Stat(*fd, "/f");
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->regular);
  EXPECT_EQ(opened->size, 5u);
}

TEST_F(FsTest, WriteAllWritesEverythingOrNamesThePath) {
  auto dir = root_.openDirectory("/");
  ASSERT_TRUE(dir.ok());
  auto fd = CreateExclusiveAt(*dir, "out", 0600, "/out");
  ASSERT_TRUE(fd.ok());
  // 1 << 20 is 1,048,576 bytes.
  const std::string text(1 << 20, 'y');
  ASSERT_TRUE(WriteAll(*fd, text, "/out").ok());
  ASSERT_TRUE(fd->close("/out").ok());
  EXPECT_EQ(fakes::ReadFile(real("out")), text);

  // The file exists and is open, but for reading only, so the write itself fails.
  auto readOnly = root_.openNoFollow("/out");
  ASSERT_TRUE(readOnly.ok());
  auto written = WriteAll(*readOnly, "z", "/out");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "write /out: bad file descriptor");
}

}  // namespace
}  // namespace platform::fs
