/*
 * Puts each asset's image and thumbnail into the bucket and proves that their public URLs serve
 * the same bytes. uploadAll builds a signed and an anonymous client over one transport and walks
 * the assets in order; upload takes an asset's two objects, image first; uploadObject does the
 * lookup, creation, public check and, where needed, the grant for one object. The first failure
 * ends the whole walk, and what was created before it stays in the bucket. A later run finds those
 * objects equal and goes straight to their public check.
 */
#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "cmd/migrate-test-avatars-cos/constants.hpp"
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "fixturelinks/objects.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"

#include <chrono>

namespace migrate {

using namespace std::chrono_literals;

namespace {

constexpr const char* imageType = "image/png";
constexpr const char* thumbnailType = "image/jpeg";
constexpr const char* objectCacheControl =
    "public, max-age=31536000, immutable";
// The one service code that lets uploadObject go on to create the object; after any other lookup
// failure it sends nothing more.
constexpr const char* absentCode = "NoSuchKey";
constexpr int grantStatus = 403;

constexpr const char* lookupLabel = "lookup";
constexpr const char* uploadLabel = "upload";
constexpr const char* aclLabel = "test-avatar public-read ACL";

constexpr const char* emptyImage =
    "prepared image is empty; neither object of this avatar uploaded";
constexpr const char* emptyThumbnail =
    "prepared thumbnail is empty; neither object of this avatar uploaded";

}  // namespace

objectOutcome uploadObject(platform::clock::Context& ctx,
                           platform::cos::Client& storage,
                           platform::http::Client& publicClient,
                           const objectUpload& object,
                           std::string* mayBePrivate) {
  const std::string& key = object.key;
  const std::string& data = object.data;
  objectOutcome out;
  // From the moment the upload is sent until the object shows public, a cut
  // can leave it stored but private, and no later run grants it public read.
  auto pending = [&](bool on) {
    if (mayBePrivate == nullptr) return;
    if (on) {
      *mayBePrivate = key;
    } else {
      mayBePrivate->clear();
    }
  };
  // One byte above the expected size is enough to expose a longer object: for 320 bytes of data
  // the limit is 321, so a longer stored object can't compare equal.
  auto existing = storage.getObject(ctx, key, data.size() + 1);
  if (!existing.ok()) {
    const platform::error::ServiceRecord* r =
        platform::error::FindServiceRecord(existing.error());
    // A failure without a service record, such as a dropped connection, doesn't show whether the
    // key exists, so it ends the call just as a refusal does.
    if (r == nullptr || r->code != absentCode) {
      out.result = fixturelinks::CosFailure(lookupLabel, existing.error());
      return out;
    }
    // Set before the send, because a PUT whose answer is lost may still have stored the object.
    // The failure return below leaves the key set for that reason.
    pending(true);
    auto put = storage.putObject(ctx, key, data, object.contentType,
                                 objectCacheControl);
    if (!put.ok()) {
      out.result = fixturelinks::CosFailure(uploadLabel, put.error());
      return out;
    }
    out.uploaded = true;
  } else if (existing->bodyFailed || existing->body != data) {
    // Also when the stored object is longer: the body then holds one byte
    // more than data. Bytes that broke off prove nothing either way.
    out.result = platform::error::Error(
        "existing COS object differs; no overwrite performed");
    return out;
  }

  fixturelinks::PublicCheck check = fixturelinks::PublicObjectCheck(
      ctx, publicClient, object.publicURL, data, object.contentType);
  // The uploaded flag keeps the grant away from objects that were there before: one found private
  // stays private, and its 403 becomes the result.
  if (!check.result.ok() && check.status == grantStatus && out.uploaded) {
    auto acl = storage.putObjectAcl(ctx, key);
    if (!acl.ok()) {
      out.result = fixturelinks::CosFailure(aclLabel, acl.error());
      return out;
    }
    out.publicReadSet = true;
    // The confirmed grant settles the matter, so the key is cleared before the second check and a
    // failure of that check doesn't bring it back.
    pending(false);
    out.result =
        fixturelinks::PublicObjectCheck(ctx, publicClient, object.publicURL,
                                        data, object.contentType)
            .result;
    return out;
  }
  if (check.result.ok()) pending(false);
  out.result = std::move(check.result);
  return out;
}

// Copies an object's flags into the asset before looking at its result, so that a failure partway
// still records what was created or granted. Flags are only raised here, not lowered, so values
// from an earlier call on the same asset would remain.
platform::error::Result<void> upload(platform::clock::Context& ctx,
                                     platform::cos::Client& storage,
                                     platform::http::Client& publicClient,
                                     fixturelinks::Asset& a,
                                     std::string* mayBePrivate) {
  // An empty object would pass every step below, its read-back and public
  // check included, and count as verified. Both are judged before either is
  // sent, so that a broken asset leaves nothing of its own in the bucket.
  if (a.Data.empty()) return platform::error::Error(emptyImage);
  if (a.ThumbnailData.empty()) return platform::error::Error(emptyThumbnail);
  objectOutcome image = uploadObject(ctx, storage, publicClient,
                                     {.key = a.Key,
                                      .publicURL = a.URL,
                                      .contentType = imageType,
                                      .data = a.Data},
                                     mayBePrivate);
  if (image.uploaded) a.Uploaded = true;
  if (image.publicReadSet) a.PublicReadSet = true;
  if (!image.result.ok()) return image.result;
  objectOutcome thumbnail = uploadObject(ctx, storage, publicClient,
                                         {.key = a.ThumbnailKey,
                                          .publicURL = a.ThumbnailURL,
                                          .contentType = thumbnailType,
                                          .data = a.ThumbnailData},
                                         mayBePrivate);
  if (thumbnail.uploaded) a.ThumbnailUploaded = true;
  if (thumbnail.publicReadSet) a.ThumbnailPublicReadSet = true;
  return thumbnail.result;
}

platform::error::Result<void> uploadAll(runState& s,
                                        platform::http::Transport& http,
                                        platform::io::Output& out) {
  // Anonymous reads prove what any visitor of the public URL will get.
  platform::http::Client publicClient(http, 45s);
  platform::cos::SigningTransport signer(http,
                                         s.storage.config.get(keySecretId),
                                         s.storage.config.get(keySecretKey));
  platform::http::Client signedClient(signer, 60s);
  platform::cos::Client storage(signedClient, s.storage.endpoint);

  for (fixturelinks::Asset& a : s.assets) {
    // An early return leaves this name in place, which tells the holder of the progress where the
    // walk stopped; it is cleared only after the last asset.
    s.progress.uploadingFile = a.File;
    auto up = upload(s.ctx, storage, publicClient, a, &s.progress.mayBePrivate);
    if (!up.ok()) {
      return platform::error::Error(
          a.File + ": " + up.error().message() + fixturelinks::LinksUnchanged,
          up.error());
    }
    printVerifiedLine(out, a);
  }
  s.progress.uploadingFile.clear();
  return platform::error::Ok();
}

}  // namespace migrate
