#include "cmd/check-test-avatars-cos/bucket.hpp"

#include "fixturelinks/objects.hpp"

#include <string>

namespace check {
namespace {

constexpr const char* absentCode = "NoSuchKey";
constexpr int refusedStatus = 403;

objectFacts inspect(platform::clock::Context& ctx,
                    platform::cos::Client& storage,
                    platform::http::Client& anonymous, const std::string& key,
                    const std::string& url, const std::string& data,
                    const std::string& contentType, findings& f) {
  objectFacts o;
  o.key = key;
  o.url = url;
  const std::string what = "object " + key + ": ";
  // One byte past the prepared length shows a longer object.
  auto stored = storage.getObject(ctx, key, data.size() + 1);
  fixturelinks::PublicCheck pub =
      fixturelinks::PublicObjectCheck(ctx, anonymous, url, data, contentType);
  o.publicStatus = pub.status;
  if (!stored.ok()) {
    const platform::error::ServiceRecord* r =
        platform::error::FindServiceRecord(stored.error());
    if (r != nullptr && r->code == absentCode) {
      o.state = "absent";
      f.note(what + "absent; the apply will create it");
    } else {
      o.state = "unknown";
      o.error = fixturelinks::CosFailure("lookup", stored.error()).message();
      f.block(what + "unknown: " + o.error);
    }
  } else if (stored->bodyFailed || stored->body != data) {
    // Also when the stored object is longer, or its bytes broke off: the
    // apply would refuse it either way.
    o.state = "different";
    f.block(what +
            "other bytes than this media set's; the apply will not "
            "overwrite it");
  } else if (pub.result.ok()) {
    o.state = "public";
    f.note(what + "public, byte-exact");
  } else if (pub.status == refusedStatus) {
    // The apply grants public read only to an object it created in the same
    // run, so it cannot repair this one.
    o.state = "private";
    f.block(what +
            "private: byte-exact but the public URL answers HTTP 403; the "
            "apply cannot repair it");
  } else {
    o.state = "unknown";
    o.error = pub.result.error().message();
    f.block(what + "unknown: " + o.error);
  }
  return o;
}

}  // namespace

std::vector<objectFacts> inspectObjects(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    platform::http::Client& anonymous,
    const std::vector<fixturelinks::Asset>& assets, findings& f) {
  std::vector<objectFacts> out;
  for (const fixturelinks::Asset& a : assets) {
    out.push_back(
        inspect(ctx, storage, anonymous, a.Key, a.URL, a.Data, "image/png", f));
    out.push_back(inspect(ctx, storage, anonymous, a.ThumbnailKey,
                          a.ThumbnailURL, a.ThumbnailData, "image/jpeg", f));
  }
  return out;
}

}  // namespace check
