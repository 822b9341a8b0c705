#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/objects.hpp"
#include "fixturelinks/signal_hold.hpp"

#include "platform/cos/client.hpp"
#include "platform/cos/signing_transport.hpp"
#include "platform/http/client.hpp"

#include <chrono>
#include <optional>

namespace migrate {

using namespace std::chrono_literals;

namespace {

constexpr const char* imageType = "image/png";
constexpr const char* thumbnailType = "image/jpeg";
constexpr const char* objectCacheControl =
    "public, max-age=31536000, immutable";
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
                           std::string* mayBePrivate,
                           const fixturelinks::SignalAnswers& signals) {
  const std::string& key = object.key;
  const std::string& data = object.data;
  objectOutcome out;
  auto existing = storage.getObject(ctx, key, data.size() + 1);
  if (!existing.ok()) {
    const platform::error::ServiceRecord* r =
        platform::error::FindServiceRecord(existing.error());
    if (r == nullptr || r->code != absentCode) {
      out.result = fixturelinks::CosFailure(lookupLabel, existing.error());
      return out;
    }
  } else if (existing->bodyFailed || existing->body != data) {
    // Also when the stored object is longer: the body then holds one byte
    // more than data. Bytes that broke off prove nothing either way.
    out.result = platform::error::Error(
        "existing COS object differs; no overwrite performed");
    return out;
  }

  // From the moment the upload is sent until the object shows public, an
  // interrupt waits: a cut there would leave the object stored but private,
  // and no later run grants public read to an object it did not create. The
  // wait is bounded by the object's own requests and by the run's deadline.
  std::optional<fixturelinks::SignalHold> window;
  std::string stopBy;
  auto finishing = [&](const char* steps) {
    return "finishing " + key + " (" + steps +
           "); the run stops after it, by " + stopBy + " at the latest";
  };
  auto pending = [&](bool on) {
    if (mayBePrivate == nullptr) return;
    if (on) {
      *mayBePrivate = key;
    } else {
      mayBePrivate->clear();
    }
  };
  if (!existing.ok()) {
    stopBy = fixturelinks::LatestStop(
        ctx, 2 * storage.limit() + 2 * publicClient.limit());
    window.emplace(signals, finishing("its upload, ACL and public check"));
    pending(true);
    auto put = storage.putObject(ctx, key, data, object.contentType,
                                 objectCacheControl);
    if (!put.ok()) {
      out.result = fixturelinks::CosFailure(uploadLabel, put.error());
      return out;
    }
    out.uploaded = true;
    window->say(finishing("its ACL and public check"));
  }

  fixturelinks::PublicCheck check = fixturelinks::PublicObjectCheck(
      ctx, publicClient, object.publicURL, data, object.contentType);
  if (!check.result.ok() && check.status == grantStatus && out.uploaded) {
    auto acl = storage.putObjectAcl(ctx, key);
    if (!acl.ok()) {
      out.result = fixturelinks::CosFailure(aclLabel, acl.error());
      return out;
    }
    out.publicReadSet = true;
    pending(false);
    window->say(finishing("its public check"));
    check = fixturelinks::PublicObjectCheck(ctx, publicClient, object.publicURL,
                                            data, object.contentType);
  }
  if (check.result.ok()) pending(false);
  out.result = std::move(check.result);
  // The object is whole; a signal that waited for it ends the run here.
  if (out.result.ok() && window) {
    if (int sig = window->stop(); sig != 0) {
      out.result = platform::error::Error("interrupted by " +
                                          platform::process::SignalName(sig));
    }
  }
  return out;
}

platform::error::Result<void> upload(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    platform::http::Client& publicClient, fixturelinks::Asset& a,
    std::string* mayBePrivate, const fixturelinks::SignalAnswers& signals) {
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
                                     mayBePrivate, signals);
  if (image.uploaded) a.Uploaded = true;
  if (image.publicReadSet) a.PublicReadSet = true;
  if (!image.result.ok()) return image.result;
  objectOutcome thumbnail = uploadObject(ctx, storage, publicClient,
                                         {.key = a.ThumbnailKey,
                                          .publicURL = a.ThumbnailURL,
                                          .contentType = thumbnailType,
                                          .data = a.ThumbnailData},
                                         mayBePrivate, signals);
  if (thumbnail.uploaded) a.ThumbnailUploaded = true;
  if (thumbnail.publicReadSet) a.ThumbnailPublicReadSet = true;
  return thumbnail.result;
}

platform::error::Result<void> uploadAll(
    runState& s, platform::http::Transport& http, platform::io::Output& out,
    const fixturelinks::SignalAnswers& signals) {
  // Anonymous reads prove what any visitor of the public URL will get.
  platform::http::Client publicClient(http, 45s);
  platform::cos::SigningTransport signer(
      http, s.storage.config.get(fixturelinks::KeySecretId),
      s.storage.config.get(fixturelinks::KeySecretKey));
  platform::http::Client signedClient(signer, 60s);
  platform::cos::Client storage(signedClient, s.storage.endpoint);

  for (fixturelinks::Asset& a : s.assets) {
    s.progress.uploadingFile = a.File;
    auto up = upload(s.ctx, storage, publicClient, a, &s.progress.mayBePrivate,
                     signals);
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
