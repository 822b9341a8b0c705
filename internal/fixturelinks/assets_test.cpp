#include "fixturelinks/assets.hpp"

#include "testusers/fixtures.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/fs/fs.hpp"
#include "platform/image/jpeg_encoder.hpp"
#include "platform/image/reference/lanczos_resize.hpp"
#include "platform/image/reference/png_decode.hpp"
#include "platform/image/reference/png_encode.hpp"
#include "platform/image/thumbnailer.hpp"

#include "tests/fakes/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tests/testbed/seed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixturelinks {
namespace {

namespace fs = std::filesystem;
using fakes::ReadFile;
using fakes::TempDir;

const char* const goodBase = "https://cdn.example.com";
const char* const msgNotHTTPS =
    "COS endpoint/public base must be an HTTPS URL without credentials or "
    "query parameters";

// The frame size of a baseline JPEG, read from its SOF0 segment.
platform::image::Size jpegSize(const std::string& jpeg) {
  size_t i = 2;
  while (i + 9 <= jpeg.size() && uint8_t(jpeg[i]) == 0xff) {
    const int marker = uint8_t(jpeg[i + 1]);
    const size_t len = uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]);
    if (marker == 0xc0) {
      return {uint32_t(uint8_t(jpeg[i + 7]) << 8 | uint8_t(jpeg[i + 8])),
              uint32_t(uint8_t(jpeg[i + 5]) << 8 | uint8_t(jpeg[i + 6]))};
    }
    i += 2 + len;
  }
  return {};
}

TEST(loadAssets, ChecksItsArgumentsInOrderBeforeReading) {
  // The media directory does not exist: passing every check would fail on
  // the first file instead.
  const std::string missing = "/nonexistent-media-dir";
  const std::string long120(120, 'a'), long121(121, 'a');
  const struct {
    const char* name;
    std::string mediaDir, prefix, base, error;
  } cases[] = {
      {"empty media dir", "", "", "http://x",
       "media directory must be absolute"},
      {"relative media dir", "media", "avatars", goodBase,
       "media directory must be absolute"},
      {"empty prefix", missing, "", "http://x",
       "invalid configured object prefix"},
      {"leading slash", missing, "/avatars", goodBase,
       "invalid configured object prefix"},
      {"leading dash", missing, "-avatars", goodBase,
       "invalid configured object prefix"},
      {"trailing slash", missing, "avatars/", goodBase,
       "invalid configured object prefix"},
      {"double slash", missing, "a//b", goodBase,
       "invalid configured object prefix"},
      {"dot", missing, "a.b", goodBase, "invalid configured object prefix"},
      {"dot element", missing, "a/./b", goodBase,
       "invalid configured object prefix"},
      {"121 characters", missing, long121, goodBase,
       "invalid configured object prefix"},
      {"space", missing, "a b", goodBase, "invalid configured object prefix"},
      {"plain http", missing, "avatars", "http://cdn.example.com", msgNotHTTPS},
      {"query", missing, "avatars", "https://cdn.example.com/?sig=1",
       msgNotHTTPS},
      {"credentials", missing, "avatars", "https://id:key@cdn.example.com",
       msgNotHTTPS},
      {"empty base", missing, "avatars", "", msgNotHTTPS},
      {"avatars", missing, "avatars", goodBase,
       "missing/invalid local avatar: 90002811-1.png"},
      {"nested prefix", missing, "a/b_c-1", goodBase,
       "missing/invalid local avatar: 90002811-1.png"},
      {"120 characters", missing, long120, goodBase,
       "missing/invalid local avatar: 90002811-1.png"},
  };
  platform::fs::Root root("/");
  for (const auto& c : cases) {
    auto r = LoadAssets(root, c.mediaDir, c.prefix, c.base);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
}

TEST(loadAssets, BuildsKeysUrlsDigestsAndThumbnails) {
  TempDir tmp;
  const std::string media = tmp.path() + "/media";
  support::WriteFixtureAvatars(media);
  // One avatar exactly at the box size is used as it is.
  tmp.write("media/90002813-1.png", support::MakePng(256, 256, {}, 33));
  const std::vector<std::string> names = testusers::Avatars();

  platform::fs::Root root("/");
  auto r = LoadAssets(root, media, "avatars", "https://cdn.example.com/pub///");
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 10u);
  std::set<std::string> digests;
  for (size_t k = 0; k < 10; ++k) {
    const Asset& a = (*r)[k];
    const std::string bytes = ReadFile(media + "/" + names[k]);
    const std::string sha =
        platform::crypto::Hex(platform::crypto::Sha256(bytes));
    ASSERT_EQ(sha.size(), 64u);
    const std::string stem = names[k].substr(0, names[k].size() - 4);
    const std::string dir = "avatars/test-users/cn-adults-20260831-v1/";
    EXPECT_EQ(a.File, names[k]);
    EXPECT_EQ(a.SHA256, sha);
    EXPECT_EQ(a.Image.Key, dir + sha.substr(0, 20) + "-" + names[k]);
    EXPECT_EQ(a.Thumbnail.Key,
              dir + sha.substr(0, 20) + "-" + stem + "-thumb.jpg");
    EXPECT_EQ(a.Image.URL, "https://cdn.example.com/pub/" + a.Image.Key);
    EXPECT_EQ(a.Thumbnail.URL,
              "https://cdn.example.com/pub/" + a.Thumbnail.Key);
    EXPECT_TRUE(a.Image.Data == bytes) << a.File;
    // The words the commands name each object by, and the type it is stored
    // and served with.
    EXPECT_EQ(a.Image.Role, "image");
    EXPECT_EQ(a.Thumbnail.Role, "thumbnail");
    EXPECT_EQ(a.Image.Name, names[k]);
    EXPECT_EQ(a.Thumbnail.Name, stem + "-thumb.jpg");
    EXPECT_EQ(a.Image.ContentType, "image/png");
    EXPECT_EQ(a.Thumbnail.ContentType, "image/jpeg");
    EXPECT_EQ(a.Thumbnail.Data.substr(0, 2), "\xff\xd8") << a.File;
    const platform::image::Size thumb = k == 2
                                            ? platform::image::Size{256, 256}
                                            : platform::image::Size{192, 256};
    EXPECT_EQ(jpegSize(a.Thumbnail.Data), thumb) << a.File;
    EXPECT_FALSE(a.Image.Uploaded || a.Thumbnail.Uploaded ||
                 a.Image.PublicReadSet || a.Thumbnail.PublicReadSet);
    digests.insert(a.SHA256);
  }
  EXPECT_EQ(digests.size(), 10u);
  EXPECT_EQ(r->front().Image.Key.substr(0, 41),
            "avatars/test-users/cn-adults-20260831-v1/");
  EXPECT_EQ(
      r->front().Thumbnail.Key.substr(r->front().Thumbnail.Key.size() - 21),
      "-90002811-1-thumb.jpg");

  // Same files, same bytes; and the tree may be rooted anywhere.
  platform::fs::Root rooted(tmp.path());
  auto again =
      LoadAssets(rooted, "/media", "avatars", "https://cdn.example.com/pub");
  ASSERT_TRUE(again.ok()) << again.error().message();
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ((*again)[k].Image.Key, (*r)[k].Image.Key);
    EXPECT_EQ((*again)[k].Image.URL, (*r)[k].Image.URL);
    EXPECT_TRUE((*again)[k].Thumbnail.Data == (*r)[k].Thumbnail.Data) << k;
  }
}

TEST(loadAssets, ThumbnailsAreThoseOfTheReferencePipeline) {
  // Each of the ten files in another PNG variant and shape; every thumbnail
  // must be byte for byte what decoding, fitting and encoding them one step
  // after the other gives.
  using platform::image::reference::PngColour;
  const struct {
    int w, h;
    support::PngOptions options;
  } variants[] = {
      {1024, 1024, {PngColour::Rgb, 8, false, false, false}},
      {300, 257, {PngColour::Rgba, 8, false, false, true}},
      {257, 256, {PngColour::Palette, 8, false, false, true}},
      {1080, 1920, {PngColour::Gray, 8, false, false, false}},
      {512, 384, {PngColour::Rgb, 16, false, true, false}},
      {400, 300, {PngColour::Rgb, 8, true, false, false}},
      {300, 400, {PngColour::Rgba, 8, true, false, true}},
      {256, 256, {PngColour::Gray, 16, false, false, false}},
      {600, 257, {PngColour::GrayAlpha, 8, false, false, true}},
      {640, 480, {PngColour::Palette, 4, false, true, false}},
  };
  TempDir tmp;
  const std::vector<std::string> names = testusers::Avatars();
  for (size_t k = 0; k < 10; ++k) {
    tmp.write("media/" + names[k],
              support::MakePng(variants[k].w, variants[k].h,
                               variants[k].options, uint32_t(k) + 40));
  }
  platform::fs::Root root(tmp.path());
  auto r = LoadAssets(root, "/media", "avatars", goodBase);
  ASSERT_TRUE(r.ok()) << r.error().message();
  for (size_t k = 0; k < 10; ++k) {
    auto decoded = platform::image::reference::DecodePng((*r)[k].Image.Data);
    ASSERT_TRUE(decoded.ok()) << names[k];
    const platform::image::Size fit =
        platform::image::FitInside(decoded->size(), {256, 256});
    auto want = platform::image::EncodeJpeg(
        fit == decoded->size()
            ? *decoded
            : platform::image::reference::ResizeLanczos3(*decoded, fit, 1),
        78);
    ASSERT_TRUE(want.ok()) << names[k];
    EXPECT_TRUE((*r)[k].Thumbnail.Data == *want)
        << names[k] << " " << variants[k].w << "x" << variants[k].h;
  }
}

TEST(loadAssets, RefusesBadAvatarFiles) {
  const std::string good = support::MakePng(300, 400, {}, 9);
  auto decoded = platform::image::reference::DecodePng(good);
  ASSERT_TRUE(decoded.ok());
  auto encoded = platform::image::EncodeJpeg(*decoded, 90);
  ASSERT_TRUE(encoded.ok());
  const std::string jpeg = *encoded;
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;  // the first avatar
    const char* error;                                  // nullptr: accepted
  } cases[] = {
      {"no media directory",
       [](const std::string& p) { fs::remove_all(fs::path(p).parent_path()); },
       "missing/invalid local avatar: 90002811-1.png"},
      {"no such file", [](const std::string& p) { fs::remove(p); },
       "missing/invalid local avatar: 90002811-1.png"},
      {"symbolic link to a good PNG",
       [&](const std::string& p) {
         fs::rename(p, p + ".real");
         fs::create_symlink(p + ".real", p);
       },
       "missing/invalid local avatar: 90002811-1.png"},
      {"directory",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "missing/invalid local avatar: 90002811-1.png"},
      {"named pipe",
       [](const std::string& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "missing/invalid local avatar: 90002811-1.png"},
      {"exactly 10485760 bytes",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::PadPng(good, 10485760);
       },
       nullptr},
      {"10485761 bytes",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::PadPng(good, 10485761);
       },
       "missing/invalid local avatar: 90002811-1.png"},
      {"JPEG under a PNG name",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << jpeg;
       },
       "invalid PNG: 90002811-1.png"},
      {"empty file",
       [&](const std::string& p) { std::ofstream(p, std::ios::binary); },
       "invalid PNG: 90002811-1.png"},
      {"255 x 1000",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::MakePng(255, 1000);
       },
       "invalid PNG: 90002811-1.png"},
      {"1000 x 255",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::MakePng(1000, 255);
       },
       "invalid PNG: 90002811-1.png"},
      {"damaged image data",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::DamageImageData(good);
       },
       "cannot decode PNG: 90002811-1.png"},
      {"cut in the image data",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << good.substr(0, good.size() / 2);
       },
       "cannot decode PNG: 90002811-1.png"},
      {"decompression bomb",
       [](const std::string& p) {
         std::ofstream(p, std::ios::binary) << support::BombPng(20000, 20000);
       },
       "cannot decode PNG: 90002811-1.png"},
  };
  TempDir templates;
  support::WriteFixtureAvatars(templates.path() + "/media");
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string media = tmp.path() + "/media";
    fs::copy(templates.path() + "/media", media);
    const std::string first = media + "/90002811-1.png";
    c.make(first);
    auto r = LoadAssets(platform::fs::Root("/"), media, "avatars", goodBase);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->front().Image.Data.size(), fs::file_size(first)) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(r.error().cause(), nullptr) << c.name;
  }
}

// The message of loadAssets over media, run as an unprivileged user when the
// tests run as root, since permission bits do not bind root.
std::string messageWithoutPrivileges(const std::string& media) {
  auto load = [&] {
    auto r = LoadAssets(platform::fs::Root("/"), media, "avatars", goodBase);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  if (::geteuid() != 0) return load();
  return support::RunAsUser(65534, load);  // nobody
}

TEST(loadAssets, TellsUnreadableFromMissing) {
  TempDir tmp;
  const std::string media = tmp.path() + "/media";
  support::WriteFixtureAvatars(media);
  fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(media, fs::perms::owner_all | fs::perms::others_read |
                             fs::perms::others_exec);
  for (const std::string& name : testusers::Avatars()) {
    fs::permissions(media + "/" + name,
                    fs::perms::owner_read | fs::perms::others_read);
  }
  ASSERT_EQ(messageWithoutPrivileges(media), "ok");

  // A regular file that may not be read is unreadable, not missing.
  fs::permissions(media + "/90002811-1.png", fs::perms::none);
  EXPECT_EQ(messageWithoutPrivileges(media),
            "cannot read local avatar: 90002811-1.png");

  // A directory on the way that cannot be searched hides the file.
  fs::permissions(media, fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::others_read);
  EXPECT_EQ(messageWithoutPrivileges(media),
            "missing/invalid local avatar: 90002811-1.png");
}

TEST(loadAssets, StopsAtTheFirstBadFile) {
  TempDir tmp;
  const std::string media = tmp.path() + "/media";
  support::WriteFixtureAvatars(media);
  const std::vector<std::string> names = testusers::Avatars();
  tmp.write("media/" + names[4], support::MakePng(255, 300));
  // Had they been opened, these would fail with another message.
  for (size_t k = 5; k < names.size(); ++k) {
    fs::remove(media + "/" + names[k]);
    fs::create_directory(media + "/" + names[k]);
  }
  const platform::common::Fd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(in.get(), 0);
  ASSERT_GE(::inotify_add_watch(in.get(), media.c_str(), IN_OPEN), 0);

  auto r = LoadAssets(platform::fs::Root("/"), media, "avatars", goodBase);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid PNG: 90002815-1.png");

  std::set<std::string> opened;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      if (ev->len > 0) opened.insert(ev->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
  EXPECT_EQ(opened, (std::set<std::string>(names.begin(), names.begin() + 5)));
}

}  // namespace
}  // namespace fixturelinks
