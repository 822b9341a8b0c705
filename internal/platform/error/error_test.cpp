/*
 * Checks that an errno turns into a message with its code still attached, that wrapping keeps the
 * lower error reachable, and that a result holds either a value or an error.
 */
#include "platform/error/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform::error {
namespace {

TEST(SystemError, NamesOperationPathAndLowerCaseReason) {
  const struct {
    int errnum;
    const char* want;
  } cases[] = {
      {EEXIST, "open /x/before.json: file exists"},
      {ENOENT, "open /x/before.json: no such file or directory"},
      {EACCES, "open /x/before.json: permission denied"},
  };
  for (const auto& c : cases) {
    Error e = SystemError("open", "/x/before.json", c.errnum);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(e.sys().value(), c.errnum);
  }
}

TEST(Error, WrapKeepsCauseAndServiceRecordIsFoundThroughIt) {
  Error inner("lower", ServiceRecord{"NoSuchKey", "req-1"});
  Error outer("upper", inner);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "lower");
  // The outer error carries no record of its own, so the search below succeeds only by walking on
  // to the cause; the plain error further down has neither record nor cause and gives null.
  EXPECT_EQ(outer.service(), nullptr);
  const ServiceRecord* r = FindServiceRecord(outer);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, "NoSuchKey");
  EXPECT_EQ(FindServiceRecord(Error("plain")), nullptr);
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "nope");
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
}

}  // namespace
}  // namespace platform::error
