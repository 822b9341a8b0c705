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

constexpr const char* objectCacheControl =
    "public, max-age=31536000, immutable";
// The one service code that lets uploadObject go on to create the object; after any other lookup
// failure it sends nothing more.
constexpr const char* absentCode = "NoSuchKey";
constexpr int grantStatus = 403;

constexpr const char* lookupLabel = "lookup";
constexpr const char* uploadLabel = "upload";
constexpr const char* aclLabel = "test-avatar public-read ACL";

}  // namespace

objectOutcome uploadObject(platform::clock::Context& ctx,
                           platform::cos::Client& storage,
                           platform::http::Client& publicClient,
                           const fixturelinks::StoredObject& object,
                           std::string* mayBePrivate,
                           const fixturelinks::SignalAnswers& signals) {
  const std::string& key = object.Key;
  const std::string& data = object.Data;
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
  std::optional<fixturelinks::ObjectWindow> window;
  auto pending = [&](bool on) {
    if (mayBePrivate == nullptr) return;
    if (on) {
      *mayBePrivate = key;
    } else {
      mayBePrivate->clear();
    }
  };
  if (!existing.ok()) {
    window.emplace(signals, ctx, key,
                   2 * storage.limit() + 2 * publicClient.limit(),
                   "its upload, ACL and public check");
    pending(true);
    auto put = storage.putObject(ctx, key, data, object.ContentType,
                                 objectCacheControl);
    if (!put.ok()) {
      out.result = fixturelinks::CosFailure(uploadLabel, put.error());
      return out;
    }
    out.uploaded = true;
    window->left("its ACL and public check");
  }

  fixturelinks::PublicCheck check = fixturelinks::PublicObjectCheck(
      ctx, publicClient, object.URL, data, object.ContentType);
  if (!check.result.ok() && check.status == grantStatus && out.uploaded) {
    auto acl = storage.putObjectAcl(ctx, key);
    if (!acl.ok()) {
      out.result = fixturelinks::CosFailure(aclLabel, acl.error());
      return out;
    }
    out.publicReadSet = true;
    pending(false);
    window->left("its public check");
    check = fixturelinks::PublicObjectCheck(ctx, publicClient, object.URL, data,
                                            object.ContentType);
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
  // check included, and count as verified. All are judged before any is
  // sent, so that a broken asset leaves nothing of its own in the bucket.
  for (const fixturelinks::StoredObject& o : a.Objects()) {
    if (o.Data.empty()) {
      return platform::error::Error(
          "prepared " + o.Role +
          " is empty; neither object of this avatar uploaded");
    }
  }
  // In order, each only after the one before it is whole.
  for (fixturelinks::StoredObject& o : a.Objects()) {
    objectOutcome done =
        uploadObject(ctx, storage, publicClient, o, mayBePrivate, signals);
    if (done.uploaded) o.Uploaded = true;
    if (done.publicReadSet) o.PublicReadSet = true;
    if (!done.result.ok()) return done.result;
  }
  return platform::error::Ok();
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
