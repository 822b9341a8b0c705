/*
 * Tests the storage client together with the transport that signs its requests, without a network.
 * Requests pass from the client through the signer into a fake transport, which records them and
 * plays back a chosen answer. One group of tests compares the recorded requests with known
 * signatures and checks what the signer refuses. The other feeds in answers and checks which
 * errors, service records and bodies come out. The signer's time is injected, so the signatures
 * are reproducible.
 */
#include "platform/cos/client.hpp"

#include "platform/cos/signature.hpp"
#include "platform/cos/signing_transport.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/manual_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <strings.h>

namespace platform::cos {
namespace {

using fakes::FakeTransport;
using fakes::MakeResponse;

constexpr const char* id = "AKIDexampleSharedVectors00000000000A";
constexpr const char* secret = "sharedExampleSecretKey0123456789";
constexpr const char* defaultHost =
    "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com";
// The captures below were signed over 1788220800;1788221700.
constexpr std::int64_t captureNow =
    1788220800 + SigningTransport::ClockAllowance;

url::Url bucketUrl(const std::string& host = defaultHost) {
  url::Url u;
  u.scheme = "https";
  u.hasAuthority = true;
  u.host = host;
  return u;
}

// Borrows the lookup of http::Response by copying the request's headers into a throwaway one.
std::string header(const http::Request& r, std::string_view name) {
  http::Response fake;
  fake.headers = r.headers;
  return fake.header(name);
}

// Counts the headers of that name in any letter case, which shows a duplicate that a lookup of one
// value would hide.
int count(const http::Request& r, std::string_view name) {
  int n = 0;
  for (const auto& [k, v] : r.headers) {
    // strncasecmp looks only at the first name.size() characters, so the length check keeps a
    // longer header with the same beginning from counting.
    if (strncasecmp(k.c_str(), name.data(), name.size()) == 0 &&
        k.size() == name.size()) {
      ++n;
    }
  }
  return n;
}

// The members refer to each other, so their order matters: the wire comes before the signer, the
// signer before the HTTP client, and that before the storage client. Each is built after what it
// uses and destroyed before it.
struct Fixture {
  fakes::ManualClock clock;
  clock::Context ctx{clock, std::chrono::minutes(10)};
  FakeTransport wire;
  SigningTransport signer{wire, id, secret, [] { return captureNow; }};
  http::Client signedClient{signer, std::chrono::seconds(60)};
  Client storage{signedClient, bucketUrl()};
};

// Requests that the official SDK sent to a loopback server, with the
// Authorization it computed; ours must carry the same.
TEST(SignedClient, ReproducesTheSdkWireCaptures) {
  // The key mixes a space, non-ASCII text, a plus sign and a slash. In the path the space becomes
  // %20, the plus %2B and each UTF-8 byte its own escape, while the slash stays as the separator.
  const std::string key = "test avatars/头像 1+1.png";
  const std::string wirePath = "/test%20avatars/%E5%A4%B4%E5%83%8F%201%2B1.png";
  Fixture f;

  ASSERT_TRUE(f.storage
                  .putObject(f.ctx, key, "abc", "image/png",
                             "public, max-age=31536000, immutable")
                  .ok());
  ASSERT_TRUE(f.storage.putObjectAcl(f.ctx, key).ok());
  ASSERT_TRUE(f.storage.getObject(f.ctx, key, 10).ok());
  // The recorded requests follow the order of the calls: the upload, the ACL change, then the
  // read.
  ASSERT_EQ(f.wire.requests.size(), 3u);

  const http::Request& put = f.wire.requests[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.url, std::string("https://") + defaultHost + wirePath);
  EXPECT_EQ(put.body, "abc");
  EXPECT_EQ(header(put, "Host"), defaultHost);
  EXPECT_EQ(header(put, "Content-Type"), "image/png");
  EXPECT_EQ(header(put, "Content-Length"), "3");
  EXPECT_EQ(header(put, "Cache-Control"),
            "public, max-age=31536000, immutable");
  EXPECT_EQ(header(put, "x-cos-forbid-overwrite"), "true");
  // The upload sets no ACL itself; public reading comes only with the separate ACL request.
  EXPECT_EQ(count(put, "x-cos-acl"), 0);
  // The header list holds the signed names in lower case and sorted. A header added, dropped or
  // changed among them would give another signature.
  EXPECT_EQ(header(put, "Authorization"),
            "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-"
            "sign-time=1788220800;1788221700&q-key-time=1788220800;1788221700&"
            "q-header-list=cache-control;content-length;content-type;host;x-"
            "cos-forbid-overwrite&q-url-param-list=&q-signature="
            "411bd32f28baf1e83924a9429a0672b26dd59d72");

  const http::Request& acl = f.wire.requests[1];
  EXPECT_EQ(acl.method, "PUT");
  EXPECT_EQ(acl.url, std::string("https://") + defaultHost + wirePath + "?acl");
  EXPECT_EQ(acl.body, "");
  EXPECT_EQ(header(acl, "x-cos-acl"), "public-read");
  EXPECT_EQ(header(acl, "Content-Length"), "0");
  // The query takes part in the signature: acl stands in the parameter list, which is empty for
  // the other two requests.
  EXPECT_EQ(header(acl, "Authorization"),
            "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-"
            "sign-time=1788220800;1788221700&q-key-time=1788220800;1788221700&"
            "q-header-list=content-length;host;x-cos-acl&q-url-param-list=acl&"
            "q-signature=a0c9c75863bc008d3c84f1cb6ea3f626c754100e");

  const http::Request& get = f.wire.requests[2];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, std::string("https://") + defaultHost + wirePath);
  // A read has no body and declares no length, so host is the only header in its signed list.
  EXPECT_EQ(count(get, "Content-Length"), 0);
  EXPECT_EQ(header(get, "Authorization"),
            "q-sign-algorithm=sha1&q-ak=AKIDexampleSharedVectors00000000000A&q-"
            "sign-time=1788220800;1788221700&q-key-time=1788220800;1788221700&"
            "q-header-list=host&q-url-param-list=&q-signature="
            "db2e1e8f258b1d7b6ab3bc358125e817b638c5ca");

  // The signed client's time limit and the caller's body limit reach the
  // transport.
  EXPECT_EQ(f.wire.limitsSeen[2].timeout, std::chrono::seconds(60));
  EXPECT_EQ(f.wire.limitsSeen[2].maxBody, 10u);
}

TEST(SigningTransport, SignsTheHostItSendsIncludingAPort) {
  Fixture f;
  Client onPort(f.signedClient, bucketUrl("bucket.example:8443"));
  ASSERT_TRUE(onPort.getObject(f.ctx, "k", 1).ok());
  const http::Request& r = f.wire.requests[0];
  EXPECT_EQ(r.url, "https://bucket.example:8443/k");
  EXPECT_EQ(header(r, "Host"), "bucket.example:8443");
  // There is no capture for this host, so the expected value is computed with Sign() over the host
  // including its port. A signer that left the port out would give a different result.
  SignInput in{"GET",
               "/k",
               {},
               {{"host", "bucket.example:8443"}},
               "1788220800;1788221700"};
  EXPECT_EQ(header(r, "Authorization"), Sign(in, id, secret).authorization);
}

TEST(SigningTransport, ReplacesACallersAuthorizationAndRefusesBadInput) {
  Fixture f;
  http::Request r{"GET",
                  std::string("https://") + defaultHost + "/k",
                  {{"Authorization", "stale"}},
                  ""};
  ASSERT_TRUE(f.signer.send(f.ctx, r, {}).ok());
  // The stale value must be replaced, not joined by a second header.
  EXPECT_EQ(count(f.wire.requests[0], "Authorization"), 1);
  EXPECT_NE(header(f.wire.requests[0], "Authorization"), "stale");

  // In order: a URL that is not https, a broken percent escape, user information before the host,
  // and the same header given twice in different letter case with different values.
  const http::Request bad[] = {
      {"GET", std::string("http://") + defaultHost + "/k", {}, ""},
      {"GET", std::string("https://") + defaultHost + "/%zz", {}, ""},
      {"GET", std::string("https://user@") + defaultHost + "/k", {}, ""},
      {"PUT",
       std::string("https://") + defaultHost + "/k",
       {{"x-cos-acl", "private"}, {"X-Cos-Acl", "public-read"}},
       ""},
  };
  for (const auto& b : bad) {
    auto res = f.signer.send(f.ctx, b, {});
    ASSERT_FALSE(res.ok()) << b.url;
    // The refusal must not reveal the host in its text.
    EXPECT_EQ(res.error().message().find(defaultHost), std::string::npos);
  }
  // Still only the accepted request from above: the refused ones never reached the wire.
  EXPECT_EQ(f.wire.requests.size(), 1u);
}

TEST(SigningTransport, WindowFollowsTheWallClock) {
  Fixture f;
  std::int64_t now = 2000000000;
  // The lambda reads now by reference on each call; the fixture's manual clock plays no part in
  // the signing time.
  SigningTransport signer(f.wire, id, secret, [&] { return now; });
  http::Request r{"GET", std::string("https://") + defaultHost + "/k", {}, ""};
  ASSERT_TRUE(signer.send(f.ctx, r, {}).ok());
  // The window starts 60 seconds before now and lasts 900: 2000000000 - 60 = 1999999940, and
  // 1999999940 + 900 = 2000000840.
  EXPECT_NE(header(f.wire.requests[0], "Authorization")
                .find("q-sign-time=1999999940;2000000840&"),
            std::string::npos);
}

// ASCII text as UTF-16LE after a byte order mark.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xff\xfe";
  for (char c : ascii) {
    out += c;
    // The high byte of each ASCII character is zero. It is appended as a char, because an empty C
    // string would add nothing. "<" becomes the bytes 3C 00.
    out += '\0';
  }
  return out;
}

TEST(Client, ErrorDocumentGivesTheServiceRecord) {
  // Resource holds the key used below, so the test notices if text from the document other than
  // the Code leaks into the message.
  const char* doc =
      "<?xml version='1.0' encoding='utf-8' ?>\n<Error>\n"
      "  <Code>FileAlreadyExists</Code>\n  <Message>File already "
      "exists.</Message>\n"
      "  <Resource>/secret-key-name</Resource>\n"
      "  <RequestId>NjQ1Z_request</RequestId>\n  "
      "<TraceId>trace</TraceId>\n</Error>";
  // record tells whether the error must carry a service record; code and requestId are compared
  // only when it does.
  struct Row {
    const char* what;
    int status;
    std::string body;
    bool record;
    const char* code;
    const char* requestId;
  };
  // An error document gives a record even when its Code or RequestId is missing. Other bodies give
  // none: the cut document ends after 60 characters, inside the Code text, and no longer parses,
  // and the redirect is ignored although its document is whole.
  const Row rows[] = {
      {"409 document", 409, doc, true, "FileAlreadyExists", "NjQ1Z_request"},
      {"403 without request id", 403,
       "<Error><Code>AccessDenied</Code></Error>", true, "AccessDenied", ""},
      {"document without code", 500, "<Error><RequestId>r1</RequestId></Error>",
       true, "", "r1"},
      {"empty body", 404, "", false, "", ""},
      {"html page", 502, "<html><body>Bad Gateway</body></html>", false, "",
       ""},
      {"not xml", 500, "oops <Error>", false, "", ""},
      {"UTF-16 document", 404,
       utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Error>"
               "<Code>NoSuchKey</Code><RequestId>r2</RequestId></Error>"),
       true, "NoSuchKey", "r2"},
      {"cut document", 404, std::string(doc).substr(0, 60), false, "", ""},
      {"redirect with a document", 302, doc, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture f;
    // The same answer serves the three calls below, because they share one way of judging it.
    f.wire.reply([&](const http::Request&) -> error::Result<http::Response> {
      return MakeResponse(row.status, row.body);
    });
    auto get = f.storage.getObject(f.ctx, "secret-key-name", 100);
    auto put = f.storage.putObject(f.ctx, "secret-key-name", "x", "image/png",
                                   "no-cache");
    auto acl = f.storage.putObjectAcl(f.ctx, "secret-key-name");
    ASSERT_FALSE(get.ok());
    ASSERT_FALSE(put.ok());
    ASSERT_FALSE(acl.ok());
    for (const error::Error* e : {&get.error(), &put.error(), &acl.error()}) {
      const error::ServiceRecord* r = e->service();
      // Stops here on a mismatch; the check below then reads the record only when there is one.
      ASSERT_EQ(r != nullptr, row.record) << e->message();
      if (r) {
        EXPECT_EQ(r->code, row.code);
        EXPECT_EQ(r->requestId, row.requestId);
      }
      // The status appears in the text with or without a document.
      EXPECT_NE(e->message().find(std::to_string(row.status)),
                std::string::npos);
      EXPECT_EQ(e->message().find("secret-key-name"), std::string::npos);
      EXPECT_EQ(e->message().find(defaultHost), std::string::npos);
    }
  }
}

// When no answer arrives, the transport's own text follows the name of the operation, and there is
// no record that could pass for a verdict of the service.
TEST(Client, TransportFailureCarriesNoRecord) {
  Fixture f;
  f.wire.reply([](const http::Request&) -> error::Result<http::Response> {
    return error::Error("HTTP request timed out");
  });
  auto get = f.storage.getObject(f.ctx, "k", 100);
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(error::FindServiceRecord(get.error()), nullptr);
  EXPECT_EQ(get.error().message(),
            "COS GET Object failed: HTTP request timed out");
}

TEST(Client, SuccessHandsBackTheBody) {
  Fixture f;
  f.wire.reply([](const http::Request&) -> error::Result<http::Response> {
    auto r = MakeResponse(200, "bytes", {{"Content-Type", "image/png"}});
    // Marks the object as longer than the limit; the client must hand the flag on and still report
    // success.
    r.truncated = true;
    return r;
  });
  auto get = f.storage.getObject(f.ctx, "k", 5);
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get->body, "bytes");
  EXPECT_TRUE(get->truncated);
  // An empty key is refused even though the wire would answer 200.
  EXPECT_FALSE(f.storage.getObject(f.ctx, "", 5).ok());
}

}  // namespace
}  // namespace platform::cos
