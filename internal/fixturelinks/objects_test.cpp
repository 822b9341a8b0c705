/*
 * Checks the text reported when an object-storage call fails. Errors are built with a service
 * record, with one buried under a wrapper, or with none, and the message must show only the label
 * and the record's cleaned fields.
 */
#include "fixturelinks/objects.hpp"

#include "platform/error/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fixturelinks {
namespace {

TEST(cosFailure, ReadsTheRecordThroughWrapsAndShowsNoLowerText) {
  platform::error::Error service(
      "COS GET Object failed: HTTP 403 secret-text",
      platform::error::ServiceRecord{"AccessDenied", "req-1"});
  platform::error::Error wrapped("outer secret-text", service);
  EXPECT_EQ(CosFailure("lookup", wrapped).message(),
            "COS lookup failed: AccessDenied (request req-1)");
  EXPECT_EQ(
      CosFailure("upload", platform::error::Error("secret-text")).message(),
      "COS upload failed (credentials and request headers not logged)");
  // The wrapped error must not survive as a cause either, since anything printing the chain would
  // show the secret text.
  EXPECT_EQ(CosFailure("upload", wrapped).cause(), nullptr);
}

TEST(cosFailure, BoundsAndEscapesTheServiceText) {
  const std::string huge(65536, 'A');
  // The explicit length 4 keeps the NUL inside the request ID. The last two rows fix the boundary:
  // 128 bytes pass whole, while 65536 are cut to 128 and marked with "...".
  const struct {
    std::string code, requestId, want;
  } cases[] = {
      {"Access\x1b[2J\nDenied", "req\r\t\\1",
       "COS upload failed: Access\\x1b[2J\\nDenied (request "
       "req\\r\\t\\\\1)"},
      {"Denied\xe2\x80\xae\x7f", std::string("id\0x", 4),
       "COS upload failed: Denied\\xe2\\x80\\xae\\x7f (request "
       "id\\x00x)"},
      {huge, huge,
       "COS upload failed: " + huge.substr(0, 128) + "... (request " +
           huge.substr(0, 128) + "...)"},
      {std::string(128, 'B'), "r",
       "COS upload failed: " + std::string(128, 'B') + " (request r)"},
  };
  for (const auto& c : cases) {
    platform::error::Error e(
        "COS PUT Object failed",
        platform::error::ServiceRecord{c.code, c.requestId});
    EXPECT_EQ(CosFailure("upload", e).message(), c.want) << c.want;
  }
}

}  // namespace
}  // namespace fixturelinks
