/*
 * Turns the before.json of an earlier migration run back into a list of links, accepting it only
 * when it matches the fixture batch. A caller opens the backup directory with OpenEarlierBackupDir
 * and hands that descriptor to ReadBeforeRecord, which opens the file beneath it, reads it through
 * ReadRecordFile and parses the text. Both parsers run parseRecord and differ only in whether a
 * link may already be at its new URL. Errors gain context on the way out: the parser gives the
 * bare reason, and ReadBeforeRecord adds the path and the caller's suffix.
 */
#include "fixturelinks/backup.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"
#include "fixturelinks/guards.hpp"

#include "platform/json/parse.hpp"
#include "platform/url/url.hpp"

#include <map>
#include <set>
#include <variant>

namespace fixturelinks {
namespace {

using platform::error::Error;
using platform::error::Result;
using platform::json::Node;

bool isString(const Node* n) {
  return n != nullptr && n->kind == Node::Kind::String;
}

// An absolute https URL with a host, as the migration builds its new links.
bool httpsURL(const std::string& text) {
  auto u = platform::url::Parse(text);
  return u.ok() && u->scheme == "https" && u->hasAuthority && !u->hasUserinfo &&
         !platform::url::Hostname(*u).empty();
}

std::string profile(int64_t id) { return "profile " + std::to_string(id); }

Result<EarlierRecord> parseRecord(std::string_view text, bool earlier) {
  auto doc = platform::json::Parse(text);
  if (!doc.ok()) return doc.error();
  const Node& root = *doc;
  // The key check must stay first: the find calls on "objects" and "replacements", and those
  // further down, are dereferenced without a null test. Of "objects" only the type is checked.
  if (!root.hasExactlyKeys({"batch", "bucket", "objects", "replacements"}) ||
      !isString(root.find("batch")) || !isString(root.find("bucket")) ||
      root.find("objects")->kind != Node::Kind::Array ||
      root.find("replacements")->kind != Node::Kind::Array) {
    return Error("not a migration backup record");
  }
  if (root.find("batch")->text != Batch) {
    return Error("batch is not " + std::string(Batch));
  }
  const std::vector<Node>& items = root.find("replacements")->items;
  // With the lookup and the repeat check in the loop, this count means that an accepted record
  // holds 100 links with distinct fixture public ids.
  if (items.size() != FixtureProfileCount) {
    return Error("expected 100 replacements; found " +
                 std::to_string(items.size()));
  }

  const std::map<std::string, std::string> files = AvatarFileByPublicID();
  std::set<std::string> seen;
  std::vector<RecordedLink> links;
  for (size_t i = 0; i < items.size(); ++i) {
    const Node& r = items[i];
    if (!r.hasExactlyKeys({"id", "publicId", "oldUrl", "newUrl"}) ||
        r.find("id")->kind != Node::Kind::Integer ||
        !isString(r.find("publicId")) || !isString(r.find("oldUrl")) ||
        !isString(r.find("newUrl"))) {
      // Names the entry by its position from 1, since its id may be the very field that is wrong.
      return Error("replacement " + std::to_string(i + 1) +
                   " is not an object of id, publicId, oldUrl and newUrl");
    }
    RecordedLink l;
    l.ID = r.find("id")->integer;
    l.PublicID = r.find("publicId")->text;
    l.NewURL = r.find("newUrl")->text;
    // The comparison refuses equal ids too. For ids 10, 12, 11 the error names profile 11, the
    // first that fails to rise.
    if (!links.empty() && l.ID <= links.back().ID) {
      return Error("replacements are not in ascending id at " + profile(l.ID));
    }
    auto file = files.find(l.PublicID);
    if (file == files.end()) {
      return Error(profile(l.ID) + " has no fixture public id");
    }
    if (!seen.insert(l.PublicID).second) {
      return Error(profile(l.ID) + " repeats public id " + l.PublicID);
    }
    // The legacy URL comes from the fixture's file name, and both URLs must be set before stateOf
    // compares oldUrl with them.
    l.LegacyURL = LegacyURL(file->second);
    const LinkState old = l.stateOf(r.find("oldUrl")->text);
    if (old == LinkState::Other || (old == LinkState::New && !earlier)) {
      return Error(profile(l.ID) + " has an oldUrl that is not its legacy URL");
    }
    // A run switched nothing for a link it found where the switch leads, nor
    // for one whose newUrl is its legacy URL, which reads as Legacy.
    l.AlreadyNew =
        earlier && (old == LinkState::New || l.NewURL == l.LegacyURL);
    if (!httpsURL(l.NewURL)) {
      return Error(profile(l.ID) + " has a newUrl that is not an https URL");
    }
    links.push_back(std::move(l));
  }
  return EarlierRecord{root.find("bucket")->text, std::move(links)};
}

}  // namespace

Result<std::vector<RecordedLink>> ParseBeforeRecord(std::string_view text) {
  auto record = parseRecord(text, false);
  if (!record.ok()) return record.error();
  return std::move(record->Links);
}

Result<EarlierRecord> ParseEarlierRecord(std::string_view text) {
  return parseRecord(text, true);
}

Result<platform::common::Fd> OpenEarlierBackupDir(
    const platform::fs::Root& root, const std::string& dir,
    std::string_view unchanged) {
  if (!BackupDirAllowed(dir)) {
    return Error(
        "backup directory must be an existing scoped "
        "/www/backup/sorane-cos-avatars-* directory");
  }
  auto fd = OpenBackupDir(root, dir, BackupDirUse::Existing);
  if (fd.ok()) return fd;
  const std::error_code sys = fd.error().sys();
  // A symbolic link in place of a directory can surface as either code, depending on the open
  // flags, so both get one message.
  if (sys == std::errc::too_many_symbolic_link_levels ||
      sys == std::errc::not_a_directory) {
    return Error("backup directory " + dir +
                 " is not a directory (a symbolic link is refused)" +
                 std::string(unchanged));
  }
  return Error(fd.error().message() + std::string(unchanged), fd.error());
}

Result<std::string> ReadRecordFile(const platform::common::Fd& file,
                                   const std::string& path) {
  auto text = platform::fs::ReadRegularAtMost(file, MaxBeforeRecordBytes, path);
  if (auto* refused = std::get_if<platform::fs::ReadRefused>(&text)) {
    switch (refused->why) {
      case platform::fs::ReadRefused::Why::NotRegular:
        return Error(path + " is not a regular file");
      case platform::fs::ReadRefused::Why::TooLarge:
        return Error(path + " is larger than " +
                     std::to_string(MaxBeforeRecordBytes) + " bytes");
      case platform::fs::ReadRefused::Why::StatFailed:
      case platform::fs::ReadRefused::Why::ReadFailed:
        break;
    }
    // Only the failed calls get here, and the dereference relies on their cause being set. A new
    // refusal reason needs its own case above unless it also carries a cause.
    return *refused->cause;
  }
  return std::get<std::string>(std::move(text));
}

Result<std::vector<RecordedLink>> ReadBeforeRecord(
    const platform::common::Fd& dir, const std::string& path,
    std::string_view suffix) {
  const std::string unchanged(suffix);
  // The name is resolved against dir; path serves only the messages.
  auto fd = platform::fs::OpenAt(dir, "before.json", path);
  if (!fd.ok()) {
    if (fd.error().sys() == std::errc::too_many_symbolic_link_levels) {
      return Error(path + " is not a regular file" + unchanged);
    }
    return Error(fd.error().message() + unchanged, fd.error());
  }
  auto text = ReadRecordFile(*fd, path);
  if (!text.ok()) {
    return Error(text.error().message() + unchanged, text.error());
  }
  auto links = ParseBeforeRecord(*text);
  if (!links.ok()) {
    // Parser errors do not name the file, so the path goes in front here, unlike for
    // ReadRecordFile's errors, which already contain it.
    return Error(path + ": " + links.error().message() + unchanged,
                 links.error());
  }
  return links;
}

}  // namespace fixturelinks
