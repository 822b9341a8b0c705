// Runs the command's real asset preparation once over one set and reports
// how long it took and the process's peak resident memory:
//
//   bench_assets DIR
//   -> "seconds S", "cpu_seconds C" (user and system, every thread) and
//      "peak_rss_kib K" on standard output
//
// The root is "/" and the prefix and base are those of a production run,
// so this is exactly the work a dry run does before it plans.

#include "fixturelinks/assets.hpp"

#include "platform/fs/fs.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_assets DIR\n");
    return 2;
  }
  const platform::fs::Root root("/");
  const auto start = std::chrono::steady_clock::now();
  auto assets = fixturelinks::LoadAssets(root, argv[1], "avatars",
                                         "https://avatars.example.com");
  const auto end = std::chrono::steady_clock::now();
  if (!assets.ok()) {
    std::fprintf(stderr, "bench_assets: %s\n",
                 assets.error().message().c_str());
    return 1;
  }
  if (assets->size() != 10) {
    std::fprintf(stderr, "bench_assets: %zu assets instead of 10\n",
                 assets->size());
    return 1;
  }
  for (const auto& a : *assets) {
    if (a.Thumbnail.Data.empty()) {
      std::fprintf(stderr, "bench_assets: %s: empty thumbnail\n",
                   a.File.c_str());
      return 1;
    }
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::printf("seconds %.6f\ncpu_seconds %.6f\npeak_rss_kib %ld\n",
              std::chrono::duration<double>(end - start).count(),
              secs(usage.ru_utime) + secs(usage.ru_stime), usage.ru_maxrss);
  return 0;
}
