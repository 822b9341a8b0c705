#include "fixturelinks/guards.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/path/path.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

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

platform::error::Result<platform::mysql::Dsn> ConfirmTarget(
    const platform::env::Environment& env, const std::string& confirmDatabase) {
  if (env.get(EnvIMEnv) != "production") {
    return platform::error::Error(
        "this scoped tool requires IM_ENV=production");
  }
  auto dsn = confirmedTarget(env.get(EnvDbDsn), confirmDatabase);
  if (!dsn) {
    return platform::error::Error("database target confirmation failed");
  }
  return std::move(*dsn);
}

bool BackupDirAllowed(std::string_view p) {
  // A cleaned path has no repeated or trailing slash, so what stands before
  // its last slash is already clean.
  const std::string cleaned = platform::path::Clean(p);
  if (platform::path::Parent(cleaned) != BackupRoot) return false;

  std::string_view trimmed = p;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::string_view last = platform::path::Base(trimmed);
  return last.size() >= BackupPrefix.size() && last.starts_with(BackupPrefix);
}

platform::error::Result<platform::common::Fd> OpenBackupDir(
    const platform::fs::Root& root, std::string_view p, BackupDirUse use) {
  const std::string typed(p);
  std::vector<std::string_view> elements;
  for (size_t at = 0; at <= p.size();) {
    size_t slash = p.find('/', at);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view e = p.substr(at, slash - at);
    if (e == "..") {
      // Lexical cleaning would drop the element before it, which may be a
      // symbolic link that leads out of /www: the path is not walked at all.
      return platform::error::Error("backup directory " + typed +
                                    " must be given without \"..\" elements");
    }
    if (!e.empty() && e != ".") elements.push_back(e);
    at = slash + 1;
  }
  // /www/backup itself is the host's, set up before the run; what lies below
  // it is walked without following a link.
  const std::vector<std::string_view> rootElements = {"www", "backup"};
  if (p.empty() || p.front() != '/' || elements.size() <= rootElements.size() ||
      !std::equal(rootElements.begin(), rootElements.end(), elements.begin())) {
    return platform::error::Error("backup directory " + typed +
                                  " is not below /www/backup");
  }
  const bool create = use == BackupDirUse::Create;
  auto base = root.openDirectory(BackupRoot);
  if (!base.ok()) {
    return platform::error::SystemError(create ? "mkdir" : "open", typed,
                                        base.error().sys().value());
  }
  platform::common::Fd dir = std::move(base).value();
  for (size_t i = rootElements.size(); i < elements.size(); ++i) {
    const std::string name(elements[i]);
    const bool last = i + 1 == elements.size();
    if (last && create) {
      // Owner only: the records hold the whole plan and every object key.
      if (auto made = platform::fs::MkdirAt(dir, name, 0700, typed);
          !made.ok()) {
        return made.error();
      }
      // The new directory's own name must outlast a power loss as well as
      // the records in it.
      if (auto synced = platform::fs::Sync(dir, BackupRoot); !synced.ok()) {
        return synced.error();
      }
    }
    auto next = platform::fs::OpenDirectoryAt(dir, name, typed);
    if (!next.ok()) return next.error();
    dir = std::move(next).value();
  }
  return dir;
}

}  // namespace fixturelinks
