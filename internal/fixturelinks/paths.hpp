#pragma once

#include <string>
#include <string_view>

namespace fixturelinks {

// What stands before the last slash of path: "." where there is none, "/"
// for an element right below the root. A trailing slash is not dropped first.
std::string ParentDir(std::string_view path);

}  // namespace fixturelinks
