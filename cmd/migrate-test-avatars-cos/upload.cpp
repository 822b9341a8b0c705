#include "cmd/migrate-test-avatars-cos/upload.hpp"

#include "platform/cos/client.hpp"
#include "platform/http/client.hpp"

namespace migrate {
namespace {

constexpr const char* imageType = "image/png";
constexpr const char* thumbnailType = "image/jpeg";
constexpr const char* objectCacheControl =
    "public, max-age=31536000, immutable";
constexpr const char* absentCode = "NoSuchKey";
constexpr int publicStatus = 200;
constexpr int grantStatus = 403;

constexpr const char* lookupLabel = "lookup";
constexpr const char* uploadLabel = "upload";
constexpr const char* aclLabel = "test-avatar public-read ACL";
// The service's code and request ID are a few dozen bytes; anything longer
// is cut rather than filling the operator's terminal.
constexpr size_t serviceTextLimit = 128;

}  // namespace

platform::Error cosFailure(const std::string& label,
                           const platform::Error& err) {
  if (const platform::ServiceRecord* r = platform::FindServiceRecord(err)) {
    return platform::Error(
        "COS " + label + " failed: " +
        platform::Printable(r->code, serviceTextLimit) + " (request " +
        platform::Printable(r->requestId, serviceTextLimit) + ")");
  }
  return platform::Error(
      "COS " + label + " failed (credentials and request headers not logged)");
}

publicCheck publicObjectCheck(platform::Context& ctx,
                              platform::http::Client& publicClient,
                              const std::string& publicURL,
                              const std::string& data,
                              const std::string& contentType) {
  // One byte past the prepared length shows that the answer is longer.
  auto res = publicClient.get(ctx, publicURL, data.size() + 1);
  if (!res.ok()) {
    return {0, platform::Error("COS public URL request failed")};
  }
  const int status = res->status;
  if (status != publicStatus) {
    return {status, platform::Error("COS public URL returned HTTP " +
                                    std::to_string(status))};
  }
  const platform::Error differs(
      "COS public image content differs from generated asset");
  if (res->bodyFailed || res->body != data) return {status, differs};
  if (res->header("Content-Type").compare(0, contentType.size(), contentType) !=
      0) {
    return {status, differs};
  }
  return {status, platform::Ok()};
}

platform::Result<void> uploadObject(
    platform::Context& ctx, platform::cos::Client& storage,
    platform::http::Client& publicClient, const std::string& key,
    const std::string& publicURL, bool& uploaded,
    const std::string& contentType, const std::string& data,
    bool& publicReadSet, std::string* mayBePrivate) {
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
  auto existing = storage.getObject(ctx, key, data.size() + 1);
  if (!existing.ok()) {
    const platform::ServiceRecord* r =
        platform::FindServiceRecord(existing.error());
    if (r == nullptr || r->code != absentCode) {
      return cosFailure(lookupLabel, existing.error());
    }
    pending(true);
    auto put =
        storage.putObject(ctx, key, data, contentType, objectCacheControl);
    if (!put.ok()) return cosFailure(uploadLabel, put.error());
    uploaded = true;
  } else if (existing->bodyFailed || existing->body != data) {
    // Also when the stored object is longer: the body then holds one byte
    // more than data. Bytes that broke off prove nothing either way.
    return platform::Error(
        "existing COS object differs; no overwrite performed");
  }

  publicCheck check =
      publicObjectCheck(ctx, publicClient, publicURL, data, contentType);
  if (!check.result.ok() && check.status == grantStatus && uploaded) {
    auto acl = storage.putObjectAcl(ctx, key);
    if (!acl.ok()) return cosFailure(aclLabel, acl.error());
    publicReadSet = true;
    pending(false);
    return publicObjectCheck(ctx, publicClient, publicURL, data, contentType)
        .result;
  }
  if (check.result.ok()) pending(false);
  return check.result;
}

platform::Result<void> upload(platform::Context& ctx,
                              platform::cos::Client& storage,
                              platform::http::Client& publicClient, asset& a,
                              std::string* mayBePrivate) {
  auto image =
      uploadObject(ctx, storage, publicClient, a.Key, a.URL, a.Uploaded,
                   imageType, a.Data, a.PublicReadSet, mayBePrivate);
  if (!image.ok()) return image;
  if (a.ThumbnailData.empty()) return platform::Ok();
  return uploadObject(ctx, storage, publicClient, a.ThumbnailKey,
                      a.ThumbnailURL, a.ThumbnailUploaded, thumbnailType,
                      a.ThumbnailData, a.ThumbnailPublicReadSet, mayBePrivate);
}

}  // namespace migrate
