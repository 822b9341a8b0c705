/*
 * Splits a path at its last slash as plain text, without consulting the file system.
 */
#include "fixturelinks/paths.hpp"

namespace fixturelinks {

std::string ParentDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace fixturelinks
