/*
 * Defines a loadAssets that reads none of its arguments and returns an error value in place of an
 * asset list.
 */
#include "cmd/migrate-test-avatars-cos/assets.hpp"

namespace migrate {

platform::Result<std::vector<asset>> loadAssets(const platform::fs::Root&,
                                                const std::string&,
                                                const std::string&,
                                                const std::string&) {
  return platform::Error("avatar assets not implemented");
}

}  // namespace migrate
