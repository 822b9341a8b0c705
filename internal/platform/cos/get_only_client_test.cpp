// The object client over the read-only transport, as the check builds it: the
// GET-only decorator is generic, and this is where it meets the signer.
#include "platform/clock/clock.hpp"
#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"
#include "platform/http/get_only_transport.hpp"
#include "platform/url/url.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/manual_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace platform::cos {
namespace {

using namespace std::chrono_literals;

TEST(GetOnlyTransport, UnderTheSigningClientOnlyTheLookupGoesOut) {
  // The order the check command builds them in: the signer on top, so that
  // a write is refused whatever the object client asks for.
  fakes::FakeTransport inner;
  http::GetOnlyTransport reads(inner);
  SigningTransport signer(reads, "AKIDid", "key");
  http::Client signedClient(signer, 60s);
  auto bucket = url::Parse("https://b-1.cos.ap-guangzhou.myqcloud.com");
  ASSERT_TRUE(bucket.ok());
  Client storage(signedClient, *bucket);
  fakes::ManualClock clock;
  clock::Context ctx(clock, 60s);
  EXPECT_FALSE(
      storage.putObject(ctx, "k", "bytes", "image/png", "public").ok());
  EXPECT_FALSE(storage.putObjectAcl(ctx, "k").ok());
  EXPECT_TRUE(inner.requests.empty());
  EXPECT_TRUE(storage.getObject(ctx, "k", 10).ok());
  ASSERT_EQ(inner.requests.size(), 1u);
  EXPECT_EQ(inner.requests[0].method, "GET");
}

}  // namespace
}  // namespace platform::cos
