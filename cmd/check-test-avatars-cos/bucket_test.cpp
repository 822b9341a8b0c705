// inspectObjects in-process: the object client and signer over the check's
// own gates and a fake transport that answers from a row, one row per
// answer the signed lookup and the anonymous GET can give, with the facts,
// the state and the line each gives. What the states mean for the verdict is
// decide_test's.
#include "cmd/check-test-avatars-cos/bucket.hpp"

#include "cmd/check-test-avatars-cos/decide.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"
#include "platform/http/get_only_transport.hpp"
#include "platform/url/url.hpp"

#include "tests/fakes/fake_transport.hpp"
#include "tests/fakes/manual_clock.hpp"
#include "tests/fakes/string_output.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace check {
namespace {

using platform::http::Request;
using platform::http::Response;
using answer = platform::error::Result<Response>;

// The prefix by which the fake transport tells a signed lookup from a public GET, as the same key
// occurs in the URLs of both.
constexpr const char* bucketHost = fakes::BucketURL;

// One asset with both of its objects, so each run yields two facts, image first. The two keys
// differ in their endings, and neither contains the other, which lets the fake transport recognise
// the thumbnail by its key alone.
fixturelinks::Asset sampleAsset() {
  fixturelinks::Asset a;
  a.File = "90002811-1.png";
  const std::string imageKey = "avatars/test-users/v1/0123-90002811-1.png";
  const std::string thumbKey =
      "avatars/test-users/v1/0123-90002811-1-thumb.jpg";
  a.Image = {.Role = "image",
             .Name = a.File,
             .Key = imageKey,
             .URL = "https://cdn.sorane.test/" + imageKey,
             .ContentType = fixturelinks::PngType,
             .Data = fakes::ImageBytes};
  a.Thumbnail = {.Role = "thumbnail",
                 .Name = "90002811-1-thumb.jpg",
                 .Key = thumbKey,
                 .URL = "https://cdn.sorane.test/" + thumbKey,
                 .ContentType = fixturelinks::JpegType,
                 .Data = "\xff\xd8\xff thumbnail"};
  return a;
}

// One case: what the bucket and the public host answer for the image, then the facts, state and
// line expected from that pair. The words are compared as text, so the rows pin the wording of the
// enumerators as well as their choice.
struct row {
  const char* name;
  answer lookup;  // the image's; the thumbnail is absent and refused
  answer publicGet;
  std::string_view lookupWord;
  std::string_view answerWord;
  int publicStatus;
  std::string_view state;
  std::string line;
  // Whether the thumbnail's lookup was still asked: a host that gave no
  // answer is not asked again.
  bool thumbnailLooked = true;
};

TEST(inspectObjects, EachAnswerGivesItsFactsStateAndLine) {
  std::string changed = fakes::ImageBytes;
  // Flips one bit and keeps the length, so only a comparison of the bytes themselves can notice
  // the change.
  changed[20] ^= 0x01;
  // All the bytes are there and only the flag is set, so this row fails if the code compares
  // bodies without looking at bodyFailed.
  Response brokeOff = *fakes::Served(fakes::ImageBytes);
  brokeOff.bodyFailed = true;
  const std::string obj = "object 90002811-1.png: ";
  // The first rows vary the public answer under an absent or an exact lookup. In the later ones
  // the lookup decides alone: with other bytes, a refusal or no answer from the bucket, the state
  // stays the same even where the public URL serves the exact image with 200.
  const row rows[] = {
      {"absent, public URL missing", fakes::ErrorDocument(404, "NoSuchKey"),
       fakes::ErrorDocument(404, "NoSuchKey"), "absent", "missing", 404,
       "absent", obj + "absent (public URL 404)"},
      {"absent, public URL refused", fakes::ErrorDocument(404, "NoSuchKey"),
       fakes::ErrorDocument(403, "AccessDenied"), "absent", "refused", 403,
       "absent", obj + "absent (public URL 403)"},
      {"absent yet served", fakes::ErrorDocument(404, "NoSuchKey"),
       fakes::Served(fakes::ImageBytes), "absent", "exact", 200,
       "absent but served", obj + "absent, yet public URL answers 200"},
      {"absent, public URL redirected", fakes::ErrorDocument(404, "NoSuchKey"),
       fakes::MakeResponse(302, "", {{"Location", "https://elsewhere/"}}),
       "absent", "redirect", 302, "absent but served",
       obj + "absent, yet public URL answers 302"},
      {"public and byte-exact", fakes::Served(fakes::ImageBytes),
       fakes::Served(fakes::ImageBytes), "exact", "exact", 200, "public",
       obj + "public, byte-exact"},
      {"private", fakes::Served(fakes::ImageBytes),
       fakes::ErrorDocument(403, "AccessDenied"), "exact", "refused", 403,
       "private", obj + "private (public URL 403)"},
      {"served with other bytes", fakes::Served(fakes::ImageBytes),
       fakes::Served(changed), "exact", "other bytes", 200, "served otherwise",
       obj + "exact, yet public URL answers 200 (other bytes)"},
      {"served as another type", fakes::Served(fakes::ImageBytes),
       fakes::Served(fakes::ImageBytes, "image/jpeg"), "exact", "other bytes",
       200, "served otherwise",
       obj + "exact, yet public URL answers 200 (other bytes)"},
      {"public URL 500", fakes::Served(fakes::ImageBytes),
       fakes::ErrorDocument(500, "InternalError"), "exact", "other status", 500,
       "served otherwise", obj + "exact, yet public URL answers 500"},
      {"public URL silent", fakes::Served(fakes::ImageBytes), fakes::Silence(),
       "exact", "no answer", 0, "served otherwise",
       obj + "exact, public URL gave no answer"},
      {"stored with one byte changed", fakes::Served(changed),
       fakes::Served(changed), "other bytes", "other bytes", 200, "different",
       obj + "other bytes than this media set's"},
      {"stored with one byte more", fakes::Served(fakes::ImageBytes + "x"),
       fakes::Served(fakes::ImageBytes + "x"), "other bytes", "other bytes",
       200, "different", obj + "other bytes than this media set's"},
      {"stored bytes broke off", brokeOff, fakes::Served(fakes::ImageBytes),
       "other bytes", "exact", 200, "different",
       obj + "other bytes than this media set's"},
      {"lookup refused", fakes::ErrorDocument(403, "AccessDenied"),
       fakes::Served(fakes::ImageBytes), "refused", "exact", 200,
       "lookup refused", obj + "lookup refused: AccessDenied"},
      {"lookup answered by a proxy page",
       fakes::MakeResponse(502, "<html>Bad Gateway</html>",
                           {{"Content-Type", "text/html"}}),
       fakes::Served(fakes::ImageBytes), "no answer", "exact", 200, "unknown",
       obj + "lookup got no answer"},
      {"bucket host silent", fakes::Silence(), fakes::Served(fakes::ImageBytes),
       "no answer", "exact", 200, "unknown", obj + "lookup got no answer",
       /*thumbnailLooked=*/false},
  };
  const fixturelinks::Asset a = sampleAsset();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clock, transport and gate are new for each row, because the gate remembers silent hosts: one
    // kept from the row "public URL silent" would stop the public GETs of the next.
    fakes::ManualClock clock;
    platform::clock::Context ctx(clock, std::chrono::minutes(2));
    fakes::FakeTransport http;
    http.reply([&](const Request& req) -> answer {
      // The thumbnail is matched before the row's answers are used, so it gets the same answers in
      // each row: absent in the bucket, refused in public. That makes its lookup a probe for
      // whether the bucket host was still asked after the image.
      if (req.url.find(a.Thumbnail.Key) != std::string::npos) {
        return req.url.starts_with(bucketHost)
                   ? fakes::ErrorDocument(404, "NoSuchKey")
                   : fakes::ErrorDocument(403, "AccessDenied");
      }
      return req.url.starts_with(bucketHost) ? r.lookup : r.publicGet;
    });
    // Both clients go through this one gate, the signed one by way of the signer, so it sees the
    // answers of the bucket and of the public host alike. inspectObjects must be given this same
    // gate, or its checks for silence would know nothing of these requests.
    watchedTransport gate(http);
    platform::http::GetOnlyTransport reads(gate);
    platform::http::Client anonymous(reads, std::chrono::seconds(20));
    // The signer gets a constant time, so signing does not depend on the clock of the machine that
    // runs the test.
    platform::cos::SigningTransport signer(reads, "AKIDcheck", "check-key",
                                           [] { return 1788220800; });
    platform::http::Client signedClient(signer, std::chrono::seconds(20));
    platform::cos::Client storage(signedClient,
                                  *platform::url::Parse(bucketHost));
    fakes::StringOutput err;
    findings f(err, nullptr);

    auto got =
        inspectObjects(ctx, storage, bucketHost, anonymous, gate, {a}, f);
    // An assertion that ends the test, since got[0] and got[1] are read below.
    ASSERT_EQ(got.size(), 2u);
    const objectFacts& o = got[0];
    EXPECT_EQ(word(o.lookup), r.lookupWord);
    EXPECT_EQ(word(o.answer), r.answerWord);
    EXPECT_EQ(o.publicStatus, r.publicStatus);
    EXPECT_EQ(word(objectState(o)), r.state);
    // The newline makes the match reach the end of the line. Without it, "yet public URL answers
    // 200" would also be found in "yet public URL answers 200 (other bytes)".
    EXPECT_NE(err.text().find(r.line + "\n"), std::string::npos) << err.text();
    // notAsked is expected only where the bucket itself was silent for the image. In the row
    // "public URL silent" the thumbnail's lookup still runs and finds it absent, because silence
    // is held against one host and not against both.
    EXPECT_EQ(got[1].lookup,
              r.thumbnailLooked ? Lookup::absent : Lookup::notAsked);
    // Checks the requests that reached the fake transport, below the gate and the signer, so it
    // covers the signed lookups as well as the anonymous reads.
    for (const Request& req : http.requests) {
      EXPECT_EQ(req.method, "GET") << req.url;
    }
  }
}

}  // namespace
}  // namespace check
