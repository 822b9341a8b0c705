// fixture-rows: the fixture users as the product itself defines them, for
// packaging/check-runbook.sh, which seeds its hand-procedure database from
// this output rather than from a copy of its own, so that a change of the
// fixture identity or of the legacy links reaches the runbook's check too.
//
//   fixture-rows                 one line per fixture user, in public-id
//                                order: PUBLIC_ID TAB BATCH TAB LEGACY_URL
//   fixture-rows --legacy-base   the base of the legacy links, no "/" after
//
// Built with the tests; not shipped, and read by no shipped program.

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace {

// The whole text, or status 1 when standard output does not take it.
int print(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    std::perror("fixture-rows: write");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--legacy-base") {
    return print(std::string(fixturelinks::LegacyUploadsBase) + "\n");
  }
  if (argc != 1) {
    std::fputs("usage: fixture-rows [--legacy-base]\n", stderr);
    return 2;
  }
  const std::map<std::string, std::string> files =
      fixturelinks::AvatarFileByPublicID();
  if (files.size() != fixturelinks::FixtureProfileCount) {
    std::fprintf(stderr, "fixture-rows: %zu fixture users, not %zu\n",
                 files.size(), fixturelinks::FixtureProfileCount);
    return 1;
  }
  std::string rows;
  for (const auto& [publicId, file] : files) {
    rows += publicId + "\t" + std::string(fixturelinks::Batch) + "\t" +
            fixturelinks::LegacyURL(file) + "\n";
  }
  return print(rows);
}
