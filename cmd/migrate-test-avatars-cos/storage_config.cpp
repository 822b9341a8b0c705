/*
 * Looks up a setting by key and returns a reference, either to the stored value or, for a missing
 * key, to one static empty string. A caller therefore can't tell an absent setting from an empty
 * one.
 */
#include "cmd/migrate-test-avatars-cos/storage_config.hpp"

namespace migrate {

const std::string& storageConfiguration::get(std::string_view key) const {
  static const std::string empty;
  auto it = values.find(key);
  return it == values.end() ? empty : it->second;
}

platform::Result<storageTarget> loadStorageConfig(
    platform::mysql::Querier&, platform::Context&, const platform::Environment&,
    const std::string&) {
  return platform::Error("storage configuration not implemented");
}

platform::Result<platform::url::Url> validHTTPS(std::string_view) {
  return platform::Error("not implemented");
}

platform::Result<std::string> decrypt(std::string_view, std::string_view,
                                      std::string_view) {
  return platform::Error("not implemented");
}

}  // namespace migrate
