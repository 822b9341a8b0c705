#pragma once

#include <map>
#include <string>

namespace fixturelinks {

// The avatar file of each fixture public id, from the fixture definition.
std::map<std::string, std::string> AvatarFileByPublicID();

// The link a fixture avatar file had before the move: the legacy base, "/"
// and the file name.
std::string LegacyURL(const std::string& avatarFile);

}  // namespace fixturelinks
