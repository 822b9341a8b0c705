/*
 * Runs uploadObject, upload and the signed COS client against an emulated bucket over real
 * libcurl, and checks the returned result as well as what the emulator logged and stored. A test
 * first creates a network, then an emulator on it, then prepares seeded objects and faults, and
 * only then sends requests. Signed calls pass through a signing transport while public checks use
 * a plain client on the same underlying transport, and one Context limits the time of both. The
 * uploadObject edge cases are table rows, which runCase plays one by one on a shared emulator. The
 * last tests skip the upload logic and exercise signing and key encoding directly.
 */
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"
#include "platform/http/curl_transport.hpp"
#include "platform/url/url.hpp"

#include "tests/support/emulator.hpp"
#include "tests/support/isolation.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/scratch_db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace migrate {
namespace {

using support::BucketHost;
using support::Fault;
using support::PublicHost;

// Static storage duration makes this outlive the transports, which are locals of the tests or
// members of such locals.
platform::http::CurlGlobal curlLibrary;

const std::string imageKey =
    "avatars/test-users/cn-adults-20260831-v1/"
    "0123456789abcdef0123-90002811-1.png";
const std::string thumbKey =
    "avatars/test-users/cn-adults-20260831-v1/"
    "0123456789abcdef0123-90002811-1-thumb.jpg";
// The length is 8 + 12 + 300 = 320 bytes, so the run of 'p' starts at index 20, which is the byte
// that cases() alters.
const std::string imageBytes = std::string("\x89PNG\r\n\x1a\n", 8) +
                               "image bytes " + std::string(300, 'p');
// The space after the last \xff ends the hex escape; a hex digit in its place would be read as
// part of it.
const std::string thumbBytes =
    "\xff\xd8\xff thumbnail " + std::string(200, 'j');

// The clients as the apply phase makes them, on the real transport.
struct Clients {
  // The defaults are the credentials the emulator accepts. A test passes its own runLimit to
  // provoke a timeout, or another ID or key to provoke a refusal.
  explicit Clients(support::Emulator& e,
                   std::chrono::nanoseconds runLimit = std::chrono::minutes(2),
                   std::string secretId = support::EmulatorSecretId,
                   std::string secretKey = support::EmulatorSecretKey)
      : ctx(clock, runLimit),
        signer(http, std::move(secretId), std::move(secretKey)),
        storage(signedClient, *platform::url::Parse(e.bucketUrl())) {}

  // Declaration order matters here, because members are initialised in this order whatever the
  // constructor's list says. ctx is built from clock, publicClient and signer from http,
  // signedClient from signer, and storage from signedClient, so moving one above its source would
  // use an object not yet constructed.
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx;
  platform::http::CurlTransport http;
  // Built directly on http and not on signer, so the public checks go out without a signature, as
  // an anonymous visitor's would.
  platform::http::Client publicClient{http, std::chrono::seconds(45)};
  platform::cos::SigningTransport signer;
  platform::http::Client signedClient{signer, std::chrono::seconds(60)};
  platform::cos::Client storage;
};

// No message may show a credential, an object key or an address.
void expectNothingSecret(const std::string& msg) {
  // "cn-adults" occurs in both keys, so a message quoting just part of a key is caught too, and
  // "https:" catches an address on a host not listed. EXPECT lets the loop go on, so one run
  // reports every leaked item.
  for (const std::string& s :
       {std::string(support::EmulatorSecretId),
        std::string(support::EmulatorSecretKey), imageKey, thumbKey,
        std::string("cn-adults"), std::string(BucketHost),
        std::string(PublicHost), std::string("https:")}) {
    EXPECT_EQ(msg.find(s), std::string::npos) << msg << " shows " << s;
  }
}

// Gives an empty string when the operation was not requested. An expected text with that mark then
// reads "(request )" and the comparison fails visibly instead of back() being called on an empty
// list.
std::string lastRequestId(const support::Emulator& e, const std::string& op) {
  auto rs = e.requests(op);
  return rs.empty() ? "" : rs.back().requestId;
}

// The defaults describe an absent object in a private bucket and a call that succeeds after one
// public check, and a row names only what departs from that. There is no field for lookups because
// runCase expects exactly one in every row. Designated initialisers must follow the order of these
// fields.
struct Case {
  // Only the pointer is kept, so it has to be a string literal or something else that outlives the
  // table.
  const char* name;
  // The object before the call: absent, or these bytes (public or not).
  std::optional<std::string> existing = std::nullopt;
  bool existingPublic = false;
  bool bucketPublic = false;
  std::vector<Fault> faults = {};
  // Expected: the error text ("" for success); "{lookup}", "{put}", "{acl}"
  // stand for the request ID of that operation's last request.
  std::string error = "";
  // Independent of error: an object can be created and the call still fail later, for example when
  // the public check returns 404.
  bool uploaded = false;
  bool publicReadSet = false;
  size_t puts = 0;
  size_t acls = 0;
  // 0 when the lookup, the comparison or the PUT ends the call early, 1 normally, and 2 when a 403
  // on a newly created object leads to an ACL change and a second check.
  size_t publicChecks = 1;
};

// Must run after the upload, since the request IDs do not exist before it. If the last lookup had
// the ID r7, "AccessDenied (request {lookup})" would become "AccessDenied (request r7)".
std::string expand(std::string text, const support::Emulator& e) {
  for (const char* op : {"lookup", "put", "acl"}) {
    std::string mark = std::string("{") + op + "}";
    // Replaces the first occurrence of a mark only, which is enough because no expected text
    // repeats one.
    if (auto at = text.find(mark); at != std::string::npos) {
      text.replace(at, mark.size(), lastRequestId(e, op));
    }
  }
  return text;
}

// The fault stays in force for later public requests too: the row "created object still refused
// after the ACL" adds it once and expects both of its checks to end in 403.
Fault onPublic(int status, std::string code = "") {
  Fault f;
  f.op = "public";
  f.status = status;
  f.code = std::move(code);
  return f;
}

Fault publicType(std::string type) {
  Fault f;
  f.op = "public";
  f.contentType = std::move(type);
  return f;
}

// Used for the signed operations. The code is what the error message is expected to quote,
// together with the request ID.
Fault refused(std::string op, int status, std::string code) {
  Fault f;
  f.op = std::move(op);
  f.status = status;
  f.code = std::move(code);
  return f;
}

Fault resetOn(std::string op) {
  Fault f;
  f.op = std::move(op);
  f.reset = true;
  return f;
}

const std::string differs =
    "existing COS object differs; no overwrite performed";
const std::string contentDiffers =
    "COS public image content differs from generated asset";
// Expected when the answer holds no service error to quote, as with a reset connection, a proxy's
// HTML page or a redirect. A proper service refusal is reported by its code and request ID
// instead.
const std::string lookupUnlogged =
    "COS lookup failed (credentials and request headers not logged)";

// The image through uploadObject, as the apply sends each object.
objectOutcome uploadImage(Clients& cl, const support::Emulator& e) {
  // Named locals live until the call returns, so it does not matter whether the argument holds its
  // text by value or by reference.
  const std::string url = e.publicUrl(imageKey), type = "image/png";
  return uploadObject(cl.ctx, cl.storage, cl.publicClient,
                      {.Role = "image",
                       .Name = "90002811-1.png",
                       .Key = imageKey,
                       .URL = url,
                       .ContentType = type,
                       .Data = imageBytes});
}

std::vector<Case> cases() {
  std::string changed = imageBytes;
  // Turns the first 'p' (0x70) into 'q' (0x71). The length stays 320, so a comparison of sizes
  // alone would take the object for equal.
  changed[20] ^= 0x01;
  Fault flip;
  flip.op = "public";
  flip.flipByte = true;
  Fault extra;
  extra.op = "public";
  extra.extraByte = true;
  Fault redirectLookup;
  redirectLookup.op = "lookup";
  redirectLookup.redirect = 302;
  // The HTML body has no service error code in it, so the expected text is the generic one,
  // although a status did arrive.
  Fault lookupHtml = refused("lookup", 502, "");
  lookupHtml.body = "<html><body>Bad Gateway</body></html>";

  // The rows fix the order of steps: look up the key, PUT only if it is absent, then fetch the
  // public URL. A 403 there leads to an ACL change only if this call created the object; for an
  // object that was there before, it is an error. Other bad statuses fail at once without an ACL
  // request. Rows about the body or type of the public answer seed an equal public object, so
  // nothing but that answer can cause the failure. "IMAGE/PNG" is rejected while "image/png;
  // charset=binary" passes, so case counts and parameters do not.
  std::vector<Case> c = {
      {.name = "absent object is created and needs no ACL in a public bucket",
       .bucketPublic = true,
       .uploaded = true,
       .puts = 1},
      {.name = "existing equal object is accepted unchanged",
       .existing = imageBytes,
       .existingPublic = true},
      {.name = "existing object with one byte changed",
       .existing = changed,
       .existingPublic = true,
       .error = differs,
       .publicChecks = 0},
      {.name = "existing object with one byte more",
       .existing = imageBytes + "x",
       .existingPublic = true,
       .error = differs,
       .publicChecks = 0},
      {.name = "created object refused with 403 gets public read",
       .uploaded = true,
       .publicReadSet = true,
       .puts = 1,
       .acls = 1,
       .publicChecks = 2},
      {.name = "created object still refused after the ACL",
       .faults = {onPublic(403, "AccessDenied")},
       .error = "COS public URL returned HTTP 403",
       .uploaded = true,
       .publicReadSet = true,
       .puts = 1,
       .acls = 1,
       .publicChecks = 2},
      {.name = "pre-existing private object gets no ACL",
       .existing = imageBytes,
       .error = "COS public URL returned HTTP 403"},
      {.name = "public 404 on a created object",
       .bucketPublic = true,
       .faults = {onPublic(404, "NoSuchKey")},
       .error = "COS public URL returned HTTP 404",
       .uploaded = true,
       .puts = 1},
      {.name = "public 500",
       .bucketPublic = true,
       .faults = {onPublic(500, "InternalError")},
       .error = "COS public URL returned HTTP 500",
       .uploaded = true,
       .puts = 1},
      {.name = "public 503 without a document",
       .bucketPublic = true,
       .faults = {onPublic(503)},
       .error = "COS public URL returned HTTP 503",
       .uploaded = true,
       .puts = 1},
      {.name = "public body with one byte changed",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {flip},
       .error = contentDiffers},
      {.name = "public body with one byte more",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {extra},
       .error = contentDiffers},
      {.name = "public answer of another type",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {publicType("image/jpeg")},
       .error = contentDiffers},
      {.name = "public answer without a type",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {publicType("")},
       .error = contentDiffers},
      {.name = "public answer with the type in capitals",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {publicType("IMAGE/PNG")},
       .error = contentDiffers},
      {.name = "public answer with a type parameter",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {publicType("image/png; charset=binary")}},
      {.name = "public request without an answer",
       .existing = imageBytes,
       .existingPublic = true,
       .faults = {resetOn("public")},
       .error = "COS public URL request failed"},
      {.name = "lookup refused by the service",
       .bucketPublic = true,
       .faults = {refused("lookup", 403, "AccessDenied")},
       .error = "COS lookup failed: AccessDenied (request {lookup})",
       .publicChecks = 0},
      {.name = "lookup without an answer",
       .bucketPublic = true,
       .faults = {resetOn("lookup")},
       .error = lookupUnlogged,
       .publicChecks = 0},
      {.name = "lookup answered by a proxy page",
       .bucketPublic = true,
       .faults = {lookupHtml},
       .error = lookupUnlogged,
       .publicChecks = 0},
      {.name = "lookup redirected",
       .bucketPublic = true,
       .faults = {redirectLookup},
       .error = lookupUnlogged,
       .publicChecks = 0},
      {.name = "creation refused because the key appeared",
       .bucketPublic = true,
       .faults = {refused("put", 409, "FileAlreadyExists")},
       .error = "COS upload failed: FileAlreadyExists (request {put})",
       .puts = 1,
       .publicChecks = 0},
      {.name = "creation without an answer",
       .bucketPublic = true,
       .faults = {resetOn("put")},
       .error =
           "COS upload failed (credentials and request headers not logged)",
       .puts = 1,
       .publicChecks = 0},
      {.name = "ACL change refused",
       .faults = {refused("acl", 403, "AccessDenied")},
       .error = "COS test-avatar public-read ACL failed: AccessDenied (request "
                "{acl})",
       .uploaded = true,
       .puts = 1,
       .acls = 1},
      {.name = "ACL change without an answer",
       .faults = {resetOn("acl")},
       .error =
           "COS test-avatar public-read ACL failed (credentials and request "
           "headers not logged)",
       .uploaded = true,
       .puts = 1,
       .acls = 1},
  };
  // A redirect counts as a failed check and its status is reported, for example "COS public URL
  // returned HTTP 307". The bucket is public so that the redirect is the sole obstacle. The rows
  // share a name, so the expected text tells them apart.
  for (int status : {301, 302, 303, 307, 308}) {
    Fault r;
    r.op = "public";
    r.redirect = status;
    c.push_back(
        {.name = "public redirect",
         .bucketPublic = true,
         .faults = {r},
         .error = "COS public URL returned HTTP " + std::to_string(status),
         .uploaded = true,
         .puts = 1});
  }
  return c;
}

void runCase(support::Emulator& e, const Case& c) {
  // Has to come before the set-up below, so that objects, faults and log entries of the previous
  // row cannot affect this one.
  e.reset();
  e.setBucketPublic(c.bucketPublic);
  // Seeding does not count as a PUT; rows with an existing object expect zero of them further
  // down.
  if (c.existing) e.seed(imageKey, *c.existing, "image/png", c.existingPublic);
  for (const Fault& f : c.faults) e.fault(f);

  Clients cl(e);
  objectOutcome out = uploadImage(cl, e);
  const platform::error::Result<void>& r = out.result;
  if (c.error.empty()) {
    // The streamed part is evaluated only if the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(r.ok()) << r.error().message();
  } else {
    // A failed ASSERT leaves runCase only, and the caller goes on with the next row.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), expand(c.error, e));
    // A chained cause could carry details from the transport or the service past the check on the
    // message, so there must be none.
    EXPECT_EQ(r.error().cause(), nullptr);
    expectNothingSecret(r.error().message());
  }
  EXPECT_EQ(out.uploaded, c.uploaded);
  EXPECT_EQ(out.publicReadSet, c.publicReadSet);
  // Exactly one lookup even in rows where it fails, so a retry would show up here. The counts
  // below hold the other operations to the same standard.
  EXPECT_EQ(e.requests("lookup").size(), 1u);
  EXPECT_EQ(e.requests("put").size(), c.puts);
  EXPECT_EQ(e.requests("acl").size(), c.acls);
  EXPECT_EQ(e.requests("public").size(), c.publicChecks);
  EXPECT_TRUE(e.requests("signature").empty());
  EXPECT_FALSE(e.redirectTargetRequested());

  // Nothing that existed before was touched.
  auto stored = e.object(imageKey);
  // Checked whether the call succeeded or not: a seeded object keeps its bytes and ACL, and a
  // created one holds the image and is public only if the outcome says so. A row that neither
  // seeds nor creates an object has nothing to compare.
  if (c.existing) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, *c.existing);
    EXPECT_EQ(stored->acl, c.existingPublic ? "public-read" : "default");
  } else if (c.uploaded) {
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, imageBytes);
    EXPECT_EQ(stored->acl, c.publicReadSet ? "public-read" : "default");
  }
}

TEST(uploadObject, EdgeCasesAgainstTheEmulator) {
  REQUIRE_SANDBOX();
  // One emulator for the table, emptied before each row, on port 443 of the
  // test's own network.
  support::TestNetwork net;
  // Declared after the network, so it is destroyed first and the network is still there while it
  // shuts down. The other tests keep the same order.
  support::Emulator e;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    runCase(e, c);
  }
}

// The bucket is left private, so the first public check gets 403 and a single call produces a
// lookup, a PUT, an ACL change and two public checks to inspect.
TEST(uploadObject, CreatesWithTheFourHeadersAndGrantsWithTheAclHeader) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  Clients cl(e);
  objectOutcome out = uploadImage(cl, e);
  const platform::error::Result<void>& r = out.result;
  ASSERT_TRUE(r.ok()) << r.error().message();

  auto stored = e.object(imageKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->contentType, "image/png");
  EXPECT_EQ(stored->cacheControl, "public, max-age=31536000, immutable");
  EXPECT_EQ(stored->acl, "public-read");

  auto lookup = e.requests("lookup").at(0);
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_FALSE(lookup.header("Content-Length"));

  auto put = e.requests("put").at(0);
  EXPECT_EQ(put.path, "/" + imageKey);
  EXPECT_EQ(put.header("Content-Type"), "image/png");
  EXPECT_EQ(put.header("Content-Length"), std::to_string(imageBytes.size()));
  EXPECT_EQ(put.header("Cache-Control"), "public, max-age=31536000, immutable");
  // The lookup alone cannot prevent an overwrite, because the key may appear between lookup and
  // PUT. This header makes the service itself refuse in that case.
  EXPECT_EQ(put.header("x-cos-forbid-overwrite"), "true");
  // The PUT asks for no ACL; public read is granted by a separate request, and only once a public
  // check has been refused.
  EXPECT_FALSE(put.header("x-cos-acl"));
  // libcurl can add this header to uploads by itself, so its absence is checked explicitly.
  EXPECT_FALSE(put.header("Expect"));
  EXPECT_EQ(put.bodyLength, imageBytes.size());

  auto acl = e.requests("acl").at(0);
  EXPECT_EQ(acl.method, "PUT");
  EXPECT_EQ(acl.query, "acl");
  EXPECT_EQ(acl.header("x-cos-acl"), "public-read");
  // The grant travels in the header alone, and the empty body is still declared with an explicit
  // length.
  EXPECT_EQ(acl.header("Content-Length"), "0");
  EXPECT_EQ(acl.bodyLength, 0u);

  // The public checks are plain anonymous GETs of the public URL.
  auto checks = e.requests("public");
  ASSERT_EQ(checks.size(), 2u);
  for (const auto& check : checks) {
    EXPECT_EQ(check.host, PublicHost);
    EXPECT_EQ(check.method, "GET");
    std::vector<std::string> names;
    for (const auto& [k, v] : check.headers) names.push_back(k);
    // The whole list is compared, so an Authorization header or the Accept header that libcurl
    // sends by default would fail the test.
    EXPECT_EQ(names, std::vector<std::string>{"Host"});
  }
}

// The public answer is held back for 20 s and the public client allows 45 s, but the run limit is
// 2 s. Ending in under 5 s therefore shows that the Context stopped the request. The object is
// seeded equal and public, so no PUT or ACL change takes up time.
TEST(uploadObject, DeadlineEndsAStalledPublicCheckAtOnce) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  e.seed(imageKey, imageBytes, "image/png", true);
  Fault stall;
  stall.op = "public";
  stall.delayMs = 20000;
  e.fault(stall);
  Clients cl(e, std::chrono::seconds(2));
  auto start = std::chrono::steady_clock::now();
  objectOutcome out = uploadImage(cl, e);
  const platform::error::Result<void>& r = out.result;
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "COS public URL request failed");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Builds a new asset with the result flags left at their defaults. upload sets those flags on the
// asset it is given, so a test that runs it twice needs two assets.
fixturelinks::Asset sampleAsset(const support::Emulator& e) {
  fixturelinks::Asset a;
  a.File = "90002811-1.png";
  a.Image = {.Role = "image",
             .Name = a.File,
             .Key = imageKey,
             .URL = e.publicUrl(imageKey),
             .ContentType = fixturelinks::PngType,
             .Data = imageBytes};
  a.Thumbnail = {.Role = "thumbnail",
                 .Name = "90002811-1-thumb.jpg",
                 .Key = thumbKey,
                 .URL = e.publicUrl(thumbKey),
                 .ContentType = fixturelinks::JpegType,
                 .Data = thumbBytes};
  return a;
}

TEST(upload, CreatesTheImageThenTheThumbnail) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  Clients cl(e);
  fixturelinks::Asset a = sampleAsset(e);
  auto r = upload(cl.ctx, cl.storage, cl.publicClient, a);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(a.Image.Uploaded);
  EXPECT_TRUE(a.Thumbnail.Uploaded);
  // Both flags are set because the bucket is private, so each object needs its own ACL change.
  EXPECT_TRUE(a.Image.PublicReadSet);
  EXPECT_TRUE(a.Thumbnail.PublicReadSet);
  auto thumb = e.object(thumbKey);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->bytes, thumbBytes);
  EXPECT_EQ(thumb->contentType, "image/jpeg");
  auto puts = e.requests("put");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].path, "/" + imageKey);
  EXPECT_EQ(puts[1].path, "/" + thumbKey);

  // A second run over the same objects uploads nothing and changes no ACL.
  e.clearLog();
  // Clearing the log keeps the stored objects, so this run finds both of them equal and already
  // public. The fresh asset ensures that flags from the first run are not mistaken for new ones.
  fixturelinks::Asset again = sampleAsset(e);
  ASSERT_TRUE(upload(cl.ctx, cl.storage, cl.publicClient, again).ok());
  EXPECT_FALSE(again.Image.Uploaded || again.Thumbnail.Uploaded ||
               again.Image.PublicReadSet || again.Thumbnail.PublicReadSet);
  EXPECT_TRUE(e.requests("put").empty());
  EXPECT_TRUE(e.requests("acl").empty());
}

// An empty object would read back equal and serve publicly, so it would be
// counted verified; it is refused before the bucket hears of the asset.
TEST(upload, EmptyPreparedObjectIsRefusedBeforeAnythingIsSent) {
  REQUIRE_SANDBOX();
  struct Row {
    const char* name;
    bool emptyImage;
    const char* want;
  };
  for (const Row& row :
       {Row{"image", true,
            "prepared image is empty; neither object of this avatar "
            "uploaded"},
        Row{"thumbnail", false,
            "prepared thumbnail is empty; neither object of this avatar "
            "uploaded"}}) {
    // Each row gets its own network and emulator, so the empty log below speaks for this row
    // alone.
    support::TestNetwork net;
    support::Emulator e;
    Clients cl(e);
    fixturelinks::Asset a = sampleAsset(e);
    (row.emptyImage ? a.Image.Data : a.Thumbnail.Data).clear();
    // Nothing was created, so no object can have been left without public access and the string
    // must stay empty.
    std::string mayBePrivate;
    auto r = upload(cl.ctx, cl.storage, cl.publicClient, a, &mayBePrivate);
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error().message(), row.want) << row.name;
    // In the thumbnail row the image itself is fine, yet not even its lookup may be sent. Both
    // objects have to be checked before the first request.
    EXPECT_TRUE(e.log().empty()) << row.name;
    EXPECT_TRUE(mayBePrivate.empty()) << row.name;
    EXPECT_FALSE(a.Image.Uploaded || a.Thumbnail.Uploaded ||
                 a.Image.PublicReadSet || a.Thumbnail.PublicReadSet)
        << row.name;
  }
}

TEST(upload, ImageFailureLeavesTheThumbnailUntried) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  e.setBucketPublic(true);
  // One extra byte makes the image fail at the comparison, before any PUT.
  e.seed(imageKey, imageBytes + "x", "image/png", true);
  Clients cl(e);
  fixturelinks::Asset a = sampleAsset(e);
  auto r = upload(cl.ctx, cl.storage, cl.publicClient, a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), differs);
  // Only the thumbnail's key contains "thumb", so this covers every kind of request for it,
  // lookups included.
  for (const auto& req : e.log()) {
    EXPECT_EQ(req.path.find("thumb"), std::string::npos) << req.path;
  }
  EXPECT_FALSE(a.Thumbnail.Uploaded);
}

TEST(upload, ThumbnailFailureKeepsTheImageAndItsFlags) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  Fault f = refused("put", 403, "AccessDenied");
  // Limits the fault to the thumbnail. Without the key, the image's PUT, which comes first, would
  // be refused as well.
  f.key = thumbKey;
  e.fault(f);
  Clients cl(e);
  fixturelinks::Asset a = sampleAsset(e);
  auto r = upload(cl.ctx, cl.storage, cl.publicClient, a);
  ASSERT_FALSE(r.ok());
  // The thumbnail's PUT is the second and last, so this is its ID and not the image's.
  EXPECT_EQ(r.error().message(), "COS upload failed: AccessDenied (request " +
                                     lastRequestId(e, "put") + ")");
  EXPECT_TRUE(a.Image.Uploaded);
  EXPECT_TRUE(a.Image.PublicReadSet);
  EXPECT_FALSE(a.Thumbnail.Uploaded);
  EXPECT_FALSE(a.Thumbnail.PublicReadSet);
  // There is no rollback: the image stays stored with its flags set, and a later run would accept
  // it as equal.
  EXPECT_TRUE(e.object(imageKey));
  EXPECT_FALSE(e.object(thumbKey));
}

// The emulator checks signatures as the service does, so these show that our
// signer is accepted for the right reasons.
TEST(uploadSignedClient, EmulatorRefusesAnotherKeyOrId) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  e.seed(imageKey, imageBytes, "image/png", false);
  struct Row {
    const char* id;
    const char* key;
    const char* code;
  };
  const Row rows[] = {
      {support::EmulatorSecretId, "anotherSecretKey0123456789abcdef",
       "SignatureDoesNotMatch"},
      {"AKIDsomeoneElse000000000000000000000", support::EmulatorSecretKey,
       "InvalidAccessKeyId"},
  };
  for (const Row& row : rows) {
    Clients cl(e, std::chrono::minutes(1), row.id, row.key);
    // The limit of 1000 is above the 320 bytes stored, so size cannot be the reason for the
    // failure.
    auto got = cl.storage.getObject(cl.ctx, imageKey, 1000);
    ASSERT_FALSE(got.ok());
    const platform::error::ServiceRecord* rec =
        platform::error::FindServiceRecord(got.error());
    ASSERT_NE(rec, nullptr);
    // The two codes differ, which shows that an unknown ID and a wrong key for a known ID are
    // refused on separate grounds.
    EXPECT_EQ(rec->code, row.code);
    EXPECT_FALSE(
        cl.storage.putObject(cl.ctx, "other", "x", "image/png", "no-cache")
            .ok());
  }
  EXPECT_FALSE(e.object("other"));
}

// Changes one header after signing, as a proxy might.
class Tamper final : public platform::http::Transport {
 public:
  // Keeps a reference without owning it, so inner must outlive this object.
  explicit Tamper(platform::http::Transport& inner) : inner_(inner) {}
  platform::error::Result<platform::http::Response> send(
      platform::clock::Context& ctx, const platform::http::Request& req,
      const platform::http::Limits& limits) override {
    // The request is const and belongs to the caller, so the change is made on a copy.
    platform::http::Request changed = req;
    for (auto& [k, v] : changed.headers) {
      // Requests without a Content-Type pass through unaltered, as the loop adds no header.
      if (k == "Content-Type") v = "text/html";
    }
    return inner_.send(ctx, changed, limits);
  }

 private:
  platform::http::Transport& inner_;
};

TEST(uploadSignedClient, EmulatorRefusesAChangedHeaderAndAnExpiredWindow) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  platform::clock::SteadyClock clock;
  platform::clock::Context ctx(clock, std::chrono::minutes(1));
  platform::http::CurlTransport http;
  auto bucket = *platform::url::Parse(e.bucketUrl());

  Tamper tamper(http);
  // The signer sends through tamper, so the order is sign, alter, transmit. Placed above the
  // signer, the altered header would be signed and accepted.
  platform::cos::SigningTransport signer(tamper, support::EmulatorSecretId,
                                         support::EmulatorSecretKey);
  platform::http::Client client(signer, std::chrono::seconds(60));
  platform::cos::Client storage(client, bucket);
  auto put =
      storage.putObject(ctx, imageKey, imageBytes, "image/png", "no-cache");
  ASSERT_FALSE(put.ok());
  ASSERT_NE(platform::error::FindServiceRecord(put.error()), nullptr);
  EXPECT_EQ(platform::error::FindServiceRecord(put.error())->code,
            "SignatureDoesNotMatch");
  EXPECT_FALSE(e.object(imageKey));

  // Signs with a clock one hour behind, so the window has already closed on arrival. It bypasses
  // tamper, so the signature itself is correct, and the expected code is AccessDenied and not
  // SignatureDoesNotMatch.
  platform::cos::SigningTransport late(
      http, support::EmulatorSecretId, support::EmulatorSecretKey,
      [] { return platform::cos::SystemUnixNow() - 3600; });
  platform::http::Client lateClient(late, std::chrono::seconds(60));
  platform::cos::Client lateStorage(lateClient, bucket);
  auto get = lateStorage.getObject(ctx, imageKey, 10);
  ASSERT_FALSE(get.ok());
  ASSERT_NE(platform::error::FindServiceRecord(get.error()), nullptr);
  EXPECT_EQ(platform::error::FindServiceRecord(get.error())->code,
            "AccessDenied");
}

TEST(uploadSignedClient, KeysWithAwkwardBytesRoundTrip) {
  REQUIRE_SANDBOX();
  support::TestNetwork net;
  support::Emulator e;
  Clients cl(e);
  // Each key breaks under a different encoding mistake. Sent without escaping its percent sign,
  // "a%2Fb/c" would name a/b/c; path normalisation would shorten "dots/./x/../y" to dots/y; and an
  // unescaped "q?x=1#f" would be cut to q.
  for (const std::string key : {"test avatars/a+b 头像 100%.png", "a%2Fb/c",
                                "dots/./x/../y", "q?x=1#f"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(
        cl.storage.putObject(cl.ctx, key, "bytes of " + key, "image/png", "x")
            .ok());
    // Looks the object up by its raw key inside the emulator. If PUT and GET shared the same
    // encoding mistake, reading back through the client would still succeed, and only this check
    // would notice.
    auto stored = e.object(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, "bytes of " + key);
    // The longest body here is 41 bytes, well within the limit of 100.
    auto got = cl.storage.getObject(cl.ctx, key, 100);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->body, "bytes of " + key);
    // Create-only: the second PUT is refused and the object stays.
    auto again = cl.storage.putObject(cl.ctx, key, "other", "image/png", "x");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(platform::error::FindServiceRecord(again.error())->code,
              "FileAlreadyExists");
    EXPECT_EQ(e.object(key)->bytes, "bytes of " + key);
  }
}

}  // namespace
}  // namespace migrate
