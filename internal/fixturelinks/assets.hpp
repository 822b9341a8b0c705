#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace fixturelinks {

// The content types the objects are stored and served with; the legacy
// avatars are served as PNG too.
inline constexpr const char* PngType = "image/png";
inline constexpr const char* JpegType = "image/jpeg";

// One object of the bucket as a run prepares it: where it is stored and
// served, and the type and exact bytes that both must give.
struct StoredObject {
  // Which of the avatar's objects it is, in the words of a message: "image",
  // "thumbnail".
  std::string Role;
  // The local name it stands for: the avatar's file name, or its stem and
  // "-thumb.jpg".
  std::string Name;
  std::string Key;
  std::string URL;
  std::string ContentType;
  std::string Data;  // never encoded
  // What this run did to it: created it, granted it public read.
  bool Uploaded = false;
  bool PublicReadSet = false;
};

// One avatar image with its thumbnail.
struct Asset {
  std::string File;
  std::string SHA256;  // of the image's bytes, which its key is named by
  StoredObject Image;
  StoredObject Thumbnail;

  // Every object of the avatar, in the order in which they are uploaded,
  // checked and listed: the image first.
  std::array<std::reference_wrapper<StoredObject>, 2> Objects() {
    return {Image, Thumbnail};
  }
  std::array<std::reference_wrapper<const StoredObject>, 2> Objects() const {
    return {Image, Thumbnail};
  }
};

inline constexpr size_t ObjectsPerAsset =
    std::tuple_size_v<decltype(std::declval<const Asset&>().Objects())>;

// How many objects that many assets store.
inline constexpr int64_t ObjectCount(size_t assets) {
  return static_cast<int64_t>(assets * ObjectsPerAsset);
}

// Reads, checks and thumbnails the ten fixture avatars below mediaDir (an
// absolute path, resolved through root). The error's text is the message
// that ends the run.
platform::error::Result<std::vector<Asset>> LoadAssets(
    const platform::fs::Root& root, const std::string& mediaDir,
    const std::string& objectPrefix, const std::string& publicBase);

}  // namespace fixturelinks
