#include "fixturelinks/fixture_identity.hpp"

#include "fixturelinks/constants.hpp"
#include "testusers/fixtures.hpp"

namespace fixturelinks {

std::map<std::string, std::string> AvatarFileByPublicID() {
  // The base is a constant absolute HTTPS URL, so generating cannot fail; if
  // it ever did, an empty table makes every row an identity mismatch instead
  // of a crash.
  std::map<std::string, std::string> files;
  auto profiles = testusers::Generate(std::string(LegacyUploadsBase));
  if (profiles.ok()) {
    for (const testusers::Profile& p : profiles.value()) {
      files.emplace(p.PublicID, p.AvatarFile);
    }
  }
  return files;
}

std::string LegacyURL(const std::string& avatarFile) {
  return std::string(LegacyUploadsBase) + "/" + avatarFile;
}

}  // namespace fixturelinks
