/*
 * Checks that log entries and key lists come back unchanged from encoding and decoding, using one
 * string that holds tabs, line breaks, a NUL byte and text that looks like an escape.
 */
#include "tools/cos-emulator/control.hpp"

#include <gtest/gtest.h>

namespace emulator {
namespace {

// Every byte that could break a line or a field comes back as it went in.
const std::string awkward = std::string("a\tb\nc\rd%41e\x7f", 12) + '\0' + "f";

TEST(ControlEncoding, LogSurvivesAwkwardBytes) {
  LogEntry e;
  e.seq = 7;
  e.method = "PUT";
  e.host = "bucket.test:8443";
  e.path = "/" + awkward;
  e.query = "acl&x=" + awkward;
  e.headers = {{"Content-Type", awkward}, {"X-Empty", ""}};
  e.bodyLength = 12345;
  e.status = 409;
  e.requestId = "NjEmu000007_1";
  e.op = "put";
  // An entry with its text fields empty still has to yield ten fields, the last one empty, and
  // must not take over the headers of the entry before it.
  LogEntry bare;
  bare.seq = 8;

  auto back = DecodeLog(EncodeLog({e, bare}));
  ASSERT_EQ(back.size(), 2u);
  const LogEntry& r = back[0];
  EXPECT_EQ(r.seq, e.seq);
  EXPECT_EQ(r.method, e.method);
  EXPECT_EQ(r.host, e.host);
  EXPECT_EQ(r.path, e.path);
  EXPECT_EQ(r.query, e.query);
  EXPECT_EQ(r.headers, e.headers);
  EXPECT_EQ(r.bodyLength, e.bodyLength);
  EXPECT_EQ(r.status, e.status);
  EXPECT_EQ(r.requestId, e.requestId);
  EXPECT_EQ(r.op, e.op);
  EXPECT_EQ(r.header("content-type"), awkward);
  EXPECT_EQ(r.header("missing"), std::nullopt);
  EXPECT_EQ(back[1].seq, 8u);
  EXPECT_TRUE(back[1].headers.empty());
}

TEST(ControlEncoding, KeysSurviveAwkwardBytes) {
  // The empty key comes last to show that a final blank line counts as a key.
  const std::vector<std::string> keys{"avatars/a.png", awkward, ""};
  EXPECT_EQ(DecodeKeys(EncodeKeys(keys)), keys);
}

}  // namespace
}  // namespace emulator
