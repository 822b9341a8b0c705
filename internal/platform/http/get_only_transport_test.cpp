/*
 * Puts GetOnlyTransport in front of a fake inner transport and sends eight methods that are not
 * exactly GET, then one GET. Each refusal must carry the exact error text, and the fake's request
 * list shows what got through.
 */
#include "platform/http/get_only_transport.hpp"

#include "platform/clock/clock.hpp"
#include "platform/http/client.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/manual_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

TEST(GetOnlyTransport, PassesReadsAndRefusesEveryOtherMethodUnsent) {
  fakes::FakeTransport inner;
  GetOnlyTransport reads(inner);
  fakes::ManualClock clock;
  clock::Context ctx(clock, 60s);
  for (const char* method :
       {"PUT", "POST", "DELETE", "HEAD", "PATCH", "get", "GET ", ""}) {
    Request req;
    req.method = method;
    req.url = "https://example.test/k";
    auto r = reads.send(ctx, req, Limits{});
    ASSERT_FALSE(r.ok()) << method;
    EXPECT_EQ(r.error().message(), "http: method \"" + std::string(method) +
                                       "\" refused: this client only reads");
  }
  // Has to come before the GET below, which adds the one request that the later size check
  // expects.
  EXPECT_TRUE(inner.requests.empty());

  Request get;
  get.method = "GET";
  get.url = "https://example.test/k";
  auto r = reads.send(ctx, get, Limits{});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(inner.requests.size(), 1u);
  EXPECT_EQ(inner.requests[0].method, "GET");
}

}  // namespace
}  // namespace platform::http
