#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <string>
#include <vector>

namespace fixturelinks {

// One avatar image with its thumbnail.
struct Asset {
  std::string File;
  std::string Key;
  std::string URL;
  std::string SHA256;
  std::string Data;  // the file's bytes; never encoded
  std::string ThumbnailKey;
  std::string ThumbnailURL;
  std::string ThumbnailData;  // JPEG bytes; never encoded
  bool Uploaded = false;
  bool ThumbnailUploaded = false;
  bool PublicReadSet = false;
  bool ThumbnailPublicReadSet = false;
};

// Reads, checks and thumbnails the ten fixture avatars below mediaDir (an
// absolute path, resolved through root). The error's text is the message
// that ends the run.
platform::error::Result<std::vector<Asset>> LoadAssets(
    const platform::fs::Root& root, const std::string& mediaDir,
    const std::string& objectPrefix, const std::string& publicBase);

}  // namespace fixturelinks
