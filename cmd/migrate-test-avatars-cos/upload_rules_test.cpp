// uploadObject's and upload's rules in-process: the real object client and
// signer over a fake transport that answers each request from a row, one row
// per answer the lookup, the upload, the public check and the ACL request
// can give. The emulator's tests beside these keep the wire itself (the
// headers as sent, the signature the service checks, TLS).
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"
#include "platform/url/url.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/manual_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace migrate {
namespace {

using platform::http::Request;
using platform::http::Response;
using answer = platform::error::Result<Response>;

// The storage client in wire is built on this URL, and operation() tells bucket requests from
// public ones by the same prefix, so the public URLs below must not begin with it.
constexpr const char* bucketHost = fakes::BucketURL;
constexpr const char* secretId = "AKIDuploadRules000000000000000000000";
constexpr const char* secretKey = "uploadRulesSecretKey0123456789ab";

const std::string imageKey =
    "avatars/test-users/cn-adults-20260831-v1/"
    "0123456789abcdef0123-90002811-1.png";
// Both keys share everything up to "-1" and differ in the ending, so neither contains the other.
// The tests rely on this when they search a request's URL for thumbKey or for its "thumb.jpg"
// ending.
const std::string thumbKey =
    "avatars/test-users/cn-adults-20260831-v1/"
    "0123456789abcdef0123-90002811-1-thumb.jpg";
const std::string imageURL = "https://cdn.sorane.test/" + imageKey;
const std::string thumbURL = "https://cdn.sorane.test/" + thumbKey;
// The space after the third escape matters: a hex escape takes in as many hex digits as follow it.
const std::string thumbBytes =
    "\xff\xd8\xff thumbnail " + std::string(200, 'j');

// A transport error in place of a Response, so there is no service code to read. uploadObject must
// report such a lookup as failed and never take it to mean that the object is absent.
answer cutOff() { return platform::error::Error("connection reset by peer"); }

// What the wire is asked, in order: "lookup", "put", "acl" or "public".
std::string operation(const Request& r) {
  // The order of the tests counts. The host comes first, as a public read and a lookup are
  // otherwise alike; "?acl" comes before the method, as the ACL request is a PUT too and would
  // pass for an upload.
  if (!r.url.starts_with(bucketHost)) return "public";
  if (r.url.ends_with("?acl")) return "acl";
  return r.method == "PUT" ? "put" : "lookup";
}

// The client and signer as the apply makes them, over the fake.
struct wire {
  // Members are initialised in the order declared, and each one below holds on to one above it:
  // ctx to the clock, both clients and the signer to http, storage to the signed client. Keep that
  // order when adding or moving one.
  fakes::ManualClock clock;
  platform::clock::Context ctx{clock, std::chrono::minutes(2)};
  fakes::FakeTransport http;
  // Goes straight to the fake, past the signer, as in uploadAll; the 45 and 60 second limits are
  // uploadAll's as well.
  platform::http::Client publicClient{http, std::chrono::seconds(45)};
  // The time source returns a constant, so what is signed does not depend on when the test runs.
  platform::cos::SigningTransport signer{http, secretId, secretKey,
                                         [] { return 1788220800; }};
  platform::http::Client signedClient{signer, std::chrono::seconds(60)};
  // The parse result is dereferenced without a check, so bucketHost has to stay a URL that parses.
  platform::cos::Client storage{signedClient,
                                *platform::url::Parse(bucketHost)};

  // Signed and public requests end in the one fake transport, so its log gives their order across
  // both clients.
  std::vector<std::string> operations() const {
    std::vector<std::string> seen;
    for (const Request& r : http.requests) seen.push_back(operation(r));
    return seen;
  }
};

// The code is what makes an object absent: uploadObject compares it with "NoSuchKey" and does not
// look at the 404. The last argument is the request id, which the error messages quote as
// "(request r-lookup)".
const answer absent = fakes::ErrorDocument(404, "NoSuchKey", "r-lookup");
const answer created = fakes::MakeResponse(200);
// On an object created by the same call this 403 leads to the ACL request; on one that was there
// before it is the final verdict. uploadObject decides by the status alone.
const answer denied = fakes::ErrorDocument(403, "AccessDenied", "r-public");

// The answers for one object. The public check is asked at most twice, the
// second answer after the ACL request.
struct row {
  const char* name;
  answer lookup;
  // Left unset, put and acl mean that the request must not be made at all, which answerFrom turns
  // into a test failure.
  std::optional<answer> put = std::nullopt;
  std::optional<answer> acl = std::nullopt;
  std::vector<answer> publics = {};
  std::string error = "";  // "" for success
  bool uploaded = false;
  bool publicReadSet = false;
  // Compared whole with the requests made, so a request too many, one missing or two swapped all
  // fail the row.
  std::vector<std::string> sent = {};
};

const std::string differs =
    "existing COS object differs; no overwrite performed";
// Wrong bytes and a wrong or missing content type share this one message.
const std::string contentDiffers =
    "COS public image content differs from generated asset";
// The message when the failure carries no service code to quote: no answer at all, a proxy's HTML
// page or a redirect.
const std::string lookupUnlogged =
    "COS lookup failed (credentials and request headers not logged)";

std::vector<row> rows() {
  std::string changed = fakes::ImageBytes;
  // Flips the lowest bit of one byte and keeps the length, so only a comparison of the contents
  // can notice it. The image must have at least 21 bytes.
  changed[20] ^= 0x01;
  // The body is complete and equal to the expected bytes; only the flag is set. The row thus shows
  // that bodyFailed alone is enough to refuse the object.
  Response brokeOff = *fakes::Served(fakes::ImageBytes);
  brokeOff.bodyFailed = true;
  const std::vector<std::string> lookupOnly = {"lookup"};
  const std::vector<std::string> createdPublic = {"lookup", "put", "public"};
  // The public URL is read twice: the first read is refused, and the second proves that the grant
  // took effect.
  const std::vector<std::string> granted = {"lookup", "put", "public", "acl",
                                            "public"};
  const std::vector<std::string> existing = {"lookup", "public"};
  // A member left out of a row keeps its default: no upload or ACL request expected, success, both
  // flags false. Designated initialisers must follow the order of declaration, which is why .acl
  // stands before .publics although the first public read comes before the ACL request.
  std::vector<row> r = {
      // The lookup.
      {.name = "absent object is created and needs no ACL when public",
       .lookup = absent,
       .put = created,
       .publics = {fakes::Served(fakes::ImageBytes)},
       .uploaded = true,
       .sent = createdPublic},
      {.name = "existing equal object is accepted unchanged",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(fakes::ImageBytes)},
       .sent = existing},
      {.name = "existing object with one byte changed",
       .lookup = fakes::Served(changed),
       .error = differs,
       .sent = lookupOnly},
      {.name = "existing object with one byte more",
       .lookup = fakes::Served(fakes::ImageBytes + "x"),
       .error = differs,
       .sent = lookupOnly},
      {.name = "existing object one byte short",
       .lookup = fakes::Served(fakes::ImageBytes.substr(1)),
       .error = differs,
       .sent = lookupOnly},
      {.name = "existing object whose bytes broke off",
       .lookup = brokeOff,
       .error = differs,
       .sent = lookupOnly},
      {.name = "lookup refused by the service",
       .lookup = fakes::ErrorDocument(403, "AccessDenied", "r-lookup"),
       .error = "COS lookup failed: AccessDenied (request r-lookup)",
       .sent = lookupOnly},
      {.name = "lookup without an answer",
       .lookup = cutOff(),
       .error = lookupUnlogged,
       .sent = lookupOnly},
      {.name = "lookup answered by a proxy page",
       .lookup = fakes::MakeResponse(502, "<html>Bad Gateway</html>",
                                     {{"Content-Type", "text/html"}}),
       .error = lookupUnlogged,
       .sent = lookupOnly},
      {.name = "lookup redirected",
       .lookup =
           fakes::MakeResponse(302, "", {{"Location", "https://elsewhere/"}}),
       .error = lookupUnlogged,
       .sent = lookupOnly},
      // The upload.
      {.name = "creation refused because the key appeared",
       .lookup = absent,
       .put = fakes::ErrorDocument(409, "FileAlreadyExists", "r-put"),
       .error = "COS upload failed: FileAlreadyExists (request r-put)",
       .sent = {"lookup", "put"}},
      {.name = "creation without an answer",
       .lookup = absent,
       .put = cutOff(),
       .error =
           "COS upload failed (credentials and request headers not logged)",
       .sent = {"lookup", "put"}},
      // The public check.
      {.name = "public 404 on a created object",
       .lookup = absent,
       .put = created,
       .publics = {fakes::ErrorDocument(404, "NoSuchKey", "r-public")},
       .error = "COS public URL returned HTTP 404",
       .uploaded = true,
       .sent = createdPublic},
      {.name = "public 500",
       .lookup = absent,
       .put = created,
       .publics = {fakes::ErrorDocument(500, "InternalError", "r-public")},
       .error = "COS public URL returned HTTP 500",
       .uploaded = true,
       .sent = createdPublic},
      {.name = "pre-existing private object gets no ACL",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {denied},
       .error = "COS public URL returned HTTP 403",
       .sent = existing},
      {.name = "public body with one byte changed",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(changed)},
       .error = contentDiffers,
       .sent = existing},
      {.name = "public body with one byte more",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(fakes::ImageBytes + "x")},
       .error = contentDiffers,
       .sent = existing},
      {.name = "public answer of another type",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(fakes::ImageBytes, "image/jpeg")},
       .error = contentDiffers,
       .sent = existing},
      {.name = "public answer with the type in capitals",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(fakes::ImageBytes, "IMAGE/PNG")},
       .error = contentDiffers,
       .sent = existing},
      {.name = "public 503 without a document",
       .lookup = absent,
       .put = created,
       .publics = {fakes::MakeResponse(503)},
       .error = "COS public URL returned HTTP 503",
       .uploaded = true,
       .sent = createdPublic},
      {.name = "public answer without a type",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::MakeResponse(200, fakes::ImageBytes)},
       .error = contentDiffers,
       .sent = existing},
      {.name = "public answer with a type parameter",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {fakes::Served(fakes::ImageBytes,
                                 "image/png; charset=binary")},
       .sent = existing},
      {.name = "public request without an answer",
       .lookup = fakes::Served(fakes::ImageBytes),
       .publics = {cutOff()},
       .error = "COS public URL request failed",
       .sent = existing},
      // The ACL request, only on what this call created and was refused.
      {.name = "created object refused with 403 gets public read",
       .lookup = absent,
       .put = created,
       .acl = created,
       .publics = {denied, fakes::Served(fakes::ImageBytes)},
       .uploaded = true,
       .publicReadSet = true,
       .sent = granted},
      {.name = "created object still refused after the ACL",
       .lookup = absent,
       .put = created,
       .acl = created,
       .publics = {denied, denied},
       .error = "COS public URL returned HTTP 403",
       .uploaded = true,
       .publicReadSet = true,
       .sent = granted},
      {.name = "created object refused with 404 gets no ACL",
       .lookup = absent,
       .put = created,
       .publics = {fakes::ErrorDocument(404, "NoSuchKey", "r-public")},
       .error = "COS public URL returned HTTP 404",
       .uploaded = true,
       .sent = createdPublic},
      {.name = "ACL change refused",
       .lookup = absent,
       .put = created,
       .acl = fakes::ErrorDocument(403, "AccessDenied", "r-acl"),
       .publics = {denied},
       .error = "COS test-avatar public-read ACL failed: AccessDenied "
                "(request r-acl)",
       .uploaded = true,
       .sent = {"lookup", "put", "public", "acl"}},
      {.name = "ACL change without an answer",
       .lookup = absent,
       .put = created,
       .acl = cutOff(),
       .publics = {denied},
       .error = "COS test-avatar public-read ACL failed (credentials and "
                "request headers not logged)",
       .uploaded = true,
       .sent = {"lookup", "put", "public", "acl"}},
  };
  // A redirect is reported by its own status and not followed: sent holds a single public read,
  // and the target differs from the checked URL by "?x". The three rows share a name, so the
  // expected status in the message tells them apart.
  for (int status : {301, 302, 307}) {
    r.push_back(
        {.name = "public redirect",
         .lookup = absent,
         .put = created,
         .publics = {fakes::MakeResponse(status, "",
                                         {{"Location", imageURL + "?x"}})},
         .error = "COS public URL returned HTTP " + std::to_string(status),
         .uploaded = true,
         .sent = createdPublic});
  }
  return r;
}

// Answers each operation from the row; an operation the row left unset
// fails the test when asked.
void answerFrom(wire& w, const row& c) {
  // Shared, so that copies of the handler count together and the counter outlives this function.
  // The lambda can also advance it through the pointer without being mutable.
  auto publicGets = std::make_shared<size_t>(0);
  // The row is captured by value, so the handler does not depend on the caller's row staying
  // alive.
  w.http.reply([c, publicGets](const Request& req) -> answer {
    const std::string op = operation(req);
    if (op == "lookup") return c.lookup;
    if (op == "put" && c.put) return *c.put;
    if (op == "acl" && c.acl) return *c.acl;
    // Public answers are given out in order, one for each read. A read beyond the last falls
    // through to the failure below.
    if (op == "public" && *publicGets < c.publics.size()) {
      return c.publics[(*publicGets)++];
    }
    // ADD_FAILURE records the failure but does not stop the test, so an answer is still needed;
    // the transport error makes uploadObject end with an error.
    ADD_FAILURE() << "unexpected " << op << " request";
    return cutOff();
  });
}

TEST(uploadObjectRules, EachAnswerGivesItsVerdictFlagsAndRequests) {
  for (const row& c : rows()) {
    SCOPED_TRACE(c.name);
    // A new wire for each row, so that the request log starts empty and the previous row's handler
    // is gone.
    wire w;
    answerFrom(w, c);
    std::string mayBePrivate;
    objectOutcome out = uploadObject(w.ctx, w.storage, w.publicClient,
                                     {.Role = "image",
                                      .Name = "90002811-1.png",
                                      .Key = imageKey,
                                      .URL = imageURL,
                                      .ContentType = "image/png",
                                      .Data = fakes::ImageBytes},
                                     &mayBePrivate);
    if (c.error.empty()) {
      EXPECT_TRUE(out.result.ok()) << out.result.error().message();
    } else {
      // A failed ASSERT leaves the whole test, so the remaining rows are not run; going on would
      // read an error that is not there.
      ASSERT_FALSE(out.result.ok());
      EXPECT_EQ(out.result.error().message(), c.error);
      // uploadObject's error stands alone, with no transport or service error chained to it. It is
      // uploadAll that wraps an error and keeps the inner one as the cause.
      EXPECT_EQ(out.result.error().cause(), nullptr);
    }
    // Both flags are checked on failures too: when the ACL change is refused, the object has still
    // been created, so uploaded must be true and publicReadSet false.
    EXPECT_EQ(out.uploaded, c.uploaded);
    EXPECT_EQ(out.publicReadSet, c.publicReadSet);
    EXPECT_EQ(w.operations(), c.sent);
    // The key stays named as possibly private from the moment its upload is
    // sent until it is shown public or granted public read.
    const bool putSent =
        std::find(c.sent.begin(), c.sent.end(), "put") != c.sent.end();
    // An upload that failed or got no answer counts as sent, because the key is set before the
    // request goes out. "ACL change refused" gives true, false and an error, so the key stays.
    // "Still refused after the ACL" also ends in an error, but its grant went through, so the key
    // is cleared.
    const bool leftPrivate = putSent && !c.publicReadSet && !c.error.empty();
    EXPECT_EQ(mayBePrivate, leftPrivate ? imageKey : "");

    for (const Request& r : w.http.requests) {
      const bool isSigned =
          r.headers.end() !=
          std::find_if(r.headers.begin(), r.headers.end(), [](const auto& h) {
            return h.first == "Authorization";
          });
      // Checked both ways: each bucket request must be signed, and a public read must not be. A
      // signed read could succeed on a private object and would prove nothing about what a visitor
      // gets.
      EXPECT_EQ(isSigned, operation(r) != "public") << r.url;
      if (operation(r) == "public") {
        EXPECT_EQ(r.url, imageURL);
      }
      if (operation(r) == "put") {
        EXPECT_EQ(r.body, fakes::ImageBytes);
      }
    }
  }
}

// Returns a new asset on each call, since upload writes its flags into the asset and one test
// empties an object's data.
fixturelinks::Asset sampleAsset() {
  fixturelinks::Asset a;
  a.File = "90002811-1.png";
  a.Image = {.Role = "image",
             .Name = a.File,
             .Key = imageKey,
             .URL = imageURL,
             .ContentType = fixturelinks::PngType,
             .Data = fakes::ImageBytes};
  a.Thumbnail = {.Role = "thumbnail",
                 .Name = "90002811-1-thumb.jpg",
                 .Key = thumbKey,
                 .URL = thumbURL,
                 .ContentType = fixturelinks::JpegType,
                 .Data = thumbBytes};
  return a;
}

// An empty object would read back equal and serve publicly, so it would be
// counted verified; it is refused before the bucket hears of the asset.
TEST(uploadRules, EmptyPreparedObjectIsRefusedBeforeAnythingIsSent) {
  struct emptyRow {
    const char* name;
    bool emptyImage;
    const char* want;
  };
  // The thumbnail row says the most: the image before it is whole and could be sent, yet nothing
  // may go out, so all objects must be judged before the first request.
  for (const emptyRow& r :
       {emptyRow{"image", true,
                 "prepared image is empty; neither object of this avatar "
                 "uploaded"},
        emptyRow{"thumbnail", false,
                 "prepared thumbnail is empty; neither object of this avatar "
                 "uploaded"}}) {
    SCOPED_TRACE(r.name);
    wire w;
    fixturelinks::Asset a = sampleAsset();
    (r.emptyImage ? a.Image.Data : a.Thumbnail.Data).clear();
    std::string mayBePrivate;
    auto got = upload(w.ctx, w.storage, w.publicClient, a, &mayBePrivate);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), r.want);
    // Not even a lookup is allowed, as the refusal comes before upload's sending loop.
    EXPECT_TRUE(w.http.requests.empty());
    EXPECT_TRUE(mayBePrivate.empty());
    EXPECT_FALSE(a.Image.Uploaded || a.Thumbnail.Uploaded ||
                 a.Image.PublicReadSet || a.Thumbnail.PublicReadSet);
  }
}

// The image first, then the thumbnail; a failed image leaves the thumbnail
// untried, and a failed thumbnail keeps what the image's steps did.
TEST(uploadRules, TheImageComesFirstAndEachKeepsItsFlags) {
  // imageDone says whether this call created the image. An error with imageDone true therefore
  // means that the thumbnail failed.
  struct pairRow {
    const char* name;
    std::function<answer(const Request&)> reply;
    std::string error = "";
    bool imageDone = false;
  };
  const std::string imageObject = std::string(bucketHost) + "/" + imageKey;
  const std::string thumbObject = std::string(bucketHost) + "/" + thumbKey;
  // A bucket in which nothing exists yet and each creation succeeds, unless thumbPut gives another
  // answer for the thumbnail's upload. Public reads succeed at once, so no ACL request follows.
  auto createdAndGranted = [](const Request& req,
                              std::optional<answer> thumbPut) -> answer {
    const std::string op = operation(req);
    if (op == "lookup")
      return fakes::ErrorDocument(404, "NoSuchKey", "r-lookup");
    if (op == "put" && thumbPut && req.url.ends_with("thumb.jpg")) {
      return *thumbPut;
    }
    if (op == "put" || op == "acl") return fakes::MakeResponse(200);
    // Only public reads get this far. Each object is served with its own bytes and type, as the
    // public check compares both.
    return req.url.ends_with("thumb.jpg")
               ? fakes::Served(thumbBytes, "image/jpeg")
               : fakes::Served(fakes::ImageBytes);
  };
  const pairRow table[] = {
      {.name = "both created",
       .reply =
           [&](const Request& req) {
             return createdAndGranted(req, std::nullopt);
           },
       .imageDone = true},
      {.name = "thumbnail refused",
       .reply =
           [&](const Request& req) {
             return createdAndGranted(
                 req, fakes::ErrorDocument(403, "AccessDenied", "r-thumb"));
           },
       .error = "COS upload failed: AccessDenied (request r-thumb)",
       .imageDone = true},
      {.name = "image differs",
       .reply =
           [](const Request&) {
             // Every request gets this answer, but only one is made: the image's lookup finds a
             // byte too many and upload stops there.
             return fakes::Served(fakes::ImageBytes + "x");
           },
       .error = differs,
       .imageDone = false},
  };
  for (const pairRow& r : table) {
    SCOPED_TRACE(r.name);
    wire w;
    w.http.reply(r.reply);
    fixturelinks::Asset a = sampleAsset();
    // mayBePrivate is left at its null default here, so these rows also cover a caller that does
    // not track the key.
    auto got = upload(w.ctx, w.storage, w.publicClient, a);
    if (r.error.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), r.error);
    }
    EXPECT_EQ(a.Image.Uploaded, r.imageDone);
    EXPECT_FALSE(a.Image.PublicReadSet || a.Thumbnail.PublicReadSet);
    // With "thumbnail refused" the image is done but an error is expected, so this is false while
    // the image's own flag stays true.
    EXPECT_EQ(a.Thumbnail.Uploaded, r.imageDone && r.error.empty());
    bool thumbAsked = false;
    for (const Request& req : w.http.requests) {
      if (req.url.find(thumbKey) != std::string::npos) {
        thumbAsked = true;
      } else {
        // Once a request has named the thumbnail, any later one for the image breaks the order.
        EXPECT_FALSE(thumbAsked) << "the image after the thumbnail";
      }
    }
    EXPECT_EQ(thumbAsked, r.imageDone);
    if (r.imageDone) {
      EXPECT_EQ(w.http.requests.front().url, imageObject);
      // The URL is compared whole, so an ACL request, a PUT ending in "?acl", cannot pass for the
      // upload. The refused row is held to this too: the upload must have been tried.
      EXPECT_NE(std::find_if(w.http.requests.begin(), w.http.requests.end(),
                             [&](const Request& q) {
                               return q.method == "PUT" && q.url == thumbObject;
                             }),
                w.http.requests.end());
    }
  }
}

}  // namespace
}  // namespace migrate
