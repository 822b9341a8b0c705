#include "fixturelinks/assets.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/storage_config.hpp"
#include "testusers/fixtures.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/image/jpeg_encoder.hpp"
#include "platform/image/png_header.hpp"
#include "platform/image/thumbnailer.hpp"
#include "platform/path/path.hpp"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <utility>
#include <variant>

namespace fixturelinks {
namespace {

// Largest accepted avatar file; a file of exactly this size passes.
constexpr std::size_t maxAvatarBytes = 10485760;
constexpr uint32_t minAvatarSide = 256;
constexpr platform::image::Size thumbnailBox{256, 256};
constexpr int thumbnailQuality = 78;
constexpr size_t digestDigitsInKey = 20;
constexpr size_t maxPrefixLength = 120;
constexpr const char* thumbnailEnding = "-thumb.jpg";

constexpr const char* msgMediaDir = "media directory must be absolute";
constexpr const char* msgPrefix = "invalid configured object prefix";

platform::error::Error fileError(const char* what, const std::string& name) {
  return platform::error::Error(std::string(what) + name);
}

bool asciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// "^[A-Za-z0-9][A-Za-z0-9/_-]{0,119}$", no "//", and already clean.
bool validPrefix(const std::string& p) {
  if (p.empty() || p.size() > maxPrefixLength || !asciiAlnum(p[0])) {
    return false;
  }
  for (char c : p) {
    if (!asciiAlnum(c) && c != '/' && c != '_' && c != '-') return false;
  }
  if (p.find("//") != std::string::npos) return false;
  return platform::path::Clean(p) == p;
}

// The file's bytes, opened once without following a final symbolic link and
// checked on that same descriptor, so that what is checked is what is read.
platform::error::Result<std::string> readAvatar(const platform::fs::Root& root,
                                                const std::string& path,
                                                const std::string& name) {
  auto fd = root.openNoFollow(path);
  if (!fd.ok()) {
    // A regular file within the limit that still cannot be opened (no read
    // permission) is unreadable rather than missing.
    auto entry = root.statNoFollow(path);
    if (entry.ok() && entry->regular && entry->size <= maxAvatarBytes) {
      return fileError("cannot read local avatar: ", name);
    }
    return fileError("missing/invalid local avatar: ", name);
  }
  auto data = platform::fs::ReadRegularAtMost(*fd, maxAvatarBytes, path);
  if (auto* refused = std::get_if<platform::fs::ReadRefused>(&data)) {
    if (refused->why == platform::fs::ReadRefused::Why::ReadFailed) {
      return fileError("cannot read local avatar: ", name);
    }
    return fileError("missing/invalid local avatar: ", name);
  }
  return std::move(std::get<std::string>(data));
}

// The key or file name without the extension of its last element, then
// "-thumb.jpg".
std::string thumbnailOf(const std::string& key) {
  const size_t start = key.size() - platform::path::Base(key).size();
  const size_t dot = key.rfind('.');
  const size_t end =
      dot != std::string::npos && dot >= start ? dot : key.size();
  return key.substr(0, end) + thumbnailEnding;
}

StoredObject storedObject(std::string role, std::string name, std::string key,
                          const std::string& base, const char* contentType,
                          std::string data) {
  StoredObject o;
  o.Role = std::move(role);
  o.Name = std::move(name);
  o.URL = base + "/" + key;
  o.Key = std::move(key);
  o.ContentType = contentType;
  o.Data = std::move(data);
  return o;
}

unsigned resampleThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

platform::error::Result<std::vector<Asset>> LoadAssets(
    const platform::fs::Root& root, const std::string& mediaDir,
    const std::string& objectPrefix, const std::string& publicBase) {
  if (mediaDir.empty() || mediaDir[0] != '/') {
    return platform::error::Error(msgMediaDir);
  }
  if (!validPrefix(objectPrefix)) return platform::error::Error(msgPrefix);
  if (auto u = ValidHTTPS(publicBase); !u.ok()) return u.error();

  std::string base = publicBase;
  while (!base.empty() && base.back() == '/') base.pop_back();

  // One thumbnailer for all ten images, so that its buffers are reused.
  platform::image::Thumbnailer thumbnailer(resampleThreads());
  std::vector<Asset> assets;
  for (const std::string& name : testusers::Avatars()) {
    const std::string path = platform::path::Join({mediaDir, name});
    auto data = readAvatar(root, path, name);
    if (!data.ok()) return data.error();

    auto size = platform::image::ReadPngSize(*data);
    if (!size.ok() || size->width < minAvatarSide ||
        size->height < minAvatarSide) {
      return fileError("invalid PNG: ", name);
    }

    Asset a;
    a.File = name;
    a.SHA256 = platform::crypto::Hex(platform::crypto::Sha256(*data));
    const std::string key = platform::path::Join(
        {objectPrefix, "test-users", Batch,
         a.SHA256.substr(0, digestDigitsInKey) + "-" + name});

    std::string thumbnail;
    {
      // Decoded and fitted in one go; the thumbnail lives only until it is
      // encoded.
      auto thumb = thumbnailer.fit(*data, thumbnailBox);
      if (!thumb.ok()) return fileError("cannot decode PNG: ", name);
      auto jpeg = platform::image::EncodeJpeg(*thumb, thumbnailQuality);
      if (!jpeg.ok()) return fileError("cannot encode thumbnail: ", name);
      thumbnail = std::move(*jpeg);
    }

    a.Image = storedObject("image", name, key, base, PngType, std::move(*data));
    a.Thumbnail = storedObject("thumbnail", thumbnailOf(name), thumbnailOf(key),
                               base, JpegType, std::move(thumbnail));
    assets.push_back(std::move(a));
  }
  return assets;
}

}  // namespace fixturelinks
