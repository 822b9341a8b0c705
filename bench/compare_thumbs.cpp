// Prints one line per avatar of each set directory given: the set's folder
// name, the file name, the thumbnail's size "WxH" as the JPEG says, and the
// SHA-256 of the thumbnail bytes that the command's asset preparation made:
//
//   bench_compare_thumbs [--write OUTDIR] DIR...
//   -> "typical 90002811-1.png 256x256 3f5c...": one line per file
//
// With --write, each thumbnail is also written as OUTDIR/SET/NAME.jpg, for
// looking at.
//
// A faster pipeline must reproduce these bytes exactly, because a later run
// compares its thumbnail with the object an earlier run stored; scripts/
// bench.sh --check compares the lines with bench/thumbs.sha256.

#include "fixturelinks/assets.hpp"

#include "platform/crypto/crypto.hpp"
#include "platform/fs/fs.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The frame size from the first SOF marker; "?" when there is none.
std::string jpegSize(const std::string& j) {
  size_t i = 2;
  while (i + 9 < j.size()) {
    if (static_cast<uint8_t>(j[i]) != 0xff) return "?";
    const uint8_t marker = static_cast<uint8_t>(j[i + 1]);
    const size_t len =
        (static_cast<uint8_t>(j[i + 2]) << 8) | static_cast<uint8_t>(j[i + 3]);
    if (marker >= 0xc0 && marker <= 0xc3) {
      const unsigned h = (static_cast<uint8_t>(j[i + 5]) << 8) |
                         static_cast<uint8_t>(j[i + 6]);
      const unsigned w = (static_cast<uint8_t>(j[i + 7]) << 8) |
                         static_cast<uint8_t>(j[i + 8]);
      return std::to_string(w) + "x" + std::to_string(h);
    }
    i += 2 + len;
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::filesystem::path writeDir;
  if (argc > 2 && std::string(argv[1]) == "--write") {
    writeDir = argv[2];
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr,
                 "usage: bench_compare_thumbs [--write OUTDIR] DIR...\n");
    return 2;
  }
  const platform::fs::Root root("/");
  for (int i = first; i < argc; ++i) {
    const std::string dir = argv[i];
    auto assets = fixturelinks::LoadAssets(root, dir, "avatars",
                                           "https://avatars.example.com");
    if (!assets.ok()) {
      std::fprintf(stderr, "bench_compare_thumbs: %s: %s\n", dir.c_str(),
                   assets.error().message().c_str());
      return 1;
    }
    std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    const std::string set = p.filename().string();
    for (const auto& a : *assets) {
      if (!writeDir.empty()) {
        std::filesystem::create_directories(writeDir / set);
        std::ofstream f(writeDir / set / (a.File + ".jpg"), std::ios::binary);
        f.write(a.Thumbnail.Data.data(),
                static_cast<std::streamsize>(a.Thumbnail.Data.size()));
        if (!f.good()) {
          std::fprintf(stderr, "bench_compare_thumbs: cannot write %s\n",
                       (writeDir / set / (a.File + ".jpg")).c_str());
          return 1;
        }
      }
      std::printf(
          "%s %s %s %s\n", set.c_str(), a.File.c_str(),
          jpegSize(a.Thumbnail.Data).c_str(),
          platform::crypto::Hex(platform::crypto::Sha256(a.Thumbnail.Data))
              .c_str());
    }
  }
  return 0;
}
