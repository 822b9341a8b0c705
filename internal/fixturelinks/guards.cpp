#include "fixturelinks/guards.hpp"

#include "platform/url/url.hpp"

#include <optional>
#include <utility>

#include "fixturelinks/constants.hpp"

namespace fixturelinks {
namespace {

// The six tests of the database target, in order.
std::optional<platform::mysql::Dsn> confirmedTarget(
    const std::string& text, const std::string& confirmDatabase) {
  auto dsn = platform::mysql::ParseDsn(text);
  if (!dsn.ok()) return std::nullopt;
  if (text.empty()) return std::nullopt;
  if (confirmDatabase != ConfirmedDatabase) return std::nullopt;
  if (dsn->dbname != confirmDatabase) return std::nullopt;
  if (dsn->net != "tcp") return std::nullopt;
  if (dsn->addr != ConfirmedAddress) return std::nullopt;
  return std::move(dsn).value();
}

}  // namespace

platform::Result<platform::mysql::Dsn> ConfirmTarget(
    const platform::Environment& env, const std::string& confirmDatabase) {
  if (env.get(EnvIMEnv) != "production") {
    return platform::Error("this scoped tool requires IM_ENV=production");
  }
  auto dsn = confirmedTarget(env.get(EnvDbDsn), confirmDatabase);
  if (!dsn) return platform::Error("database target confirmation failed");
  return std::move(*dsn);
}

bool BackupDirAllowed(std::string_view p) {
  // A cleaned path has no repeated or trailing slash, so what stands before
  // its last slash is already clean.
  const std::string cleaned = platform::url::CleanPath(p);
  const std::string_view whole = cleaned;
  const size_t slash = whole.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? "."
                                  : slash == 0                    ? "/"
                                               : whole.substr(0, slash);
  if (parent != BackupRoot) return false;

  std::string_view last = p;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  size_t lastSlash = last.rfind('/');
  if (lastSlash != std::string_view::npos) last.remove_prefix(lastSlash + 1);
  return last.size() >= BackupPrefix.size() && last.starts_with(BackupPrefix);
}

}  // namespace fixturelinks
