/*
 * Turns the run's data into JSON values and hands them to fixturelinks, which prints reports to an
 * output or writes record files into the backup directory. The small builders at the top are
 * shared, so a given asset or result has the same members in whichever document it appears. The
 * report and record writers pass on the error of the write, while the two progress lines at the
 * end drop it.
 */
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"

namespace migrate {
namespace {

using platform::error::Result;
using platform::json::Value;

// The keys are spelled out here rather than derived from the field names:
// they are the file format that operators and their scripts read.
Value assetValue(const fixturelinks::Asset& a) {
  // Members come out in the order of these add calls, not sorted, so moving one changes the file.
  // The image bytes in Data are left out on purpose; only names, links, the hash and the flags are
  // recorded.
  return Value::Object()
      .add("file", Value::String(a.File))
      .add("key", Value::String(a.Image.Key))
      .add("url", Value::String(a.Image.URL))
      .add("sha256", Value::String(a.SHA256))
      .add("thumbnailKey", Value::String(a.Thumbnail.Key))
      .add("thumbnailUrl", Value::String(a.Thumbnail.URL))
      .add("uploaded", Value::Bool(a.Image.Uploaded))
      .add("thumbnailUploaded", Value::Bool(a.Thumbnail.Uploaded))
      .add("publicReadSet", Value::Bool(a.Image.PublicReadSet))
      .add("thumbnailPublicReadSet", Value::Bool(a.Thumbnail.PublicReadSet));
}

Value assetList(const std::vector<fixturelinks::Asset>& assets) {
  // Starting from an explicit array makes an empty list come out as [] rather than a missing or
  // null value.
  Value list = Value::Array();
  for (const fixturelinks::Asset& a : assets) list.push(assetValue(a));
  return list;
}

Value replacementValue(const replacement& r) {
  return Value::Object()
      .add("id", Value::Integer(r.ID))
      .add("publicId", Value::String(r.PublicID))
      .add("oldUrl", Value::String(r.OldURL))
      .add("newUrl", Value::String(r.NewURL));
}

// Shared by the result report and result.json. The two true members are constants, not read from
// r, and "objects" is a count here, whereas the dry-run report and the before record hold a list
// under that key.
Value resultValue(const resultValues& r) {
  return Value::SortedObject({
      {"backup", Value::String(r.backup)},
      {"batch", fixturelinks::BatchValue()},
      {"bucket", Value::String(r.bucket)},
      {"globalConfigUnchanged", Value::Bool(true)},
      {"localOriginalsKept", Value::Bool(true)},
      {"objects", Value::Integer(r.objects)},
      {"publicURLsVerified", Value::Integer(r.publicURLsVerified)},
      {"updated", Value::Integer(r.updated)},
      {"users", Value::Integer(r.users)},
  });
}

}  // namespace

// The caller passes the number of planned rows as users. "dryRun" appears in this report only,
// which lets a reader tell it from a result report.
Result<void> writeDryRunReport(platform::io::Output& out,
                               const std::string& bucket, int64_t users,
                               const std::vector<fixturelinks::Asset>& assets) {
  return fixturelinks::WriteReport(out,
                                   Value::SortedObject({
                                       {"batch", fixturelinks::BatchValue()},
                                       {"bucket", Value::String(bucket)},
                                       {"dryRun", Value::Bool(true)},
                                       {"objects", assetList(assets)},
                                       {"users", Value::Integer(users)},
                                   }));
}

Result<void> writeResultReport(platform::io::Output& out,
                               const resultValues& r) {
  return fixturelinks::WriteReport(out, resultValue(r));
}

// Pairs the old and new URL of each planned row, in plan order. Nothing is filtered: a row whose
// two URLs are equal is recorded too.
Result<void> writeBeforeRecord(const platform::common::Fd& dir,
                               const std::string& path,
                               const std::string& bucket,
                               const std::vector<replacement>& plan,
                               const std::vector<fixturelinks::Asset>& assets) {
  Value replacements = Value::Array();
  for (const replacement& r : plan) replacements.push(replacementValue(r));
  return fixturelinks::WriteJSON(dir, path,
                                 Value::SortedObject({
                                     {"batch", fixturelinks::BatchValue()},
                                     {"bucket", Value::String(bucket)},
                                     {"objects", assetList(assets)},
                                     {"replacements", std::move(replacements)},
                                 }));
}

// The top level is a bare array without batch or bucket. The flags are those the assets hold at
// the time of the call.
Result<void> writeUploadedRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::vector<fixturelinks::Asset>& assets) {
  return fixturelinks::WriteJSON(dir, path, assetList(assets));
}

Result<void> writeResultRecord(const platform::common::Fd& dir,
                               const std::string& path, const resultValues& r) {
  return fixturelinks::WriteJSON(dir, path, resultValue(r));
}

void printBackupLine(platform::io::Output& out, const std::string& backupDir) {
  (void)out.write("BACKUP=" + backupDir + "\n");
}

// Shows the two upload flags only; the public-read flags appear just in the JSON documents.
void printVerifiedLine(platform::io::Output& out,
                       const fixturelinks::Asset& a) {
  // A bool can't be appended to a std::string with +, so the flag is turned into a word first.
  auto flag = [](bool b) { return b ? "true" : "false"; };
  (void)out.write("VERIFIED " + a.File +
                  " original_uploaded=" + flag(a.Image.Uploaded) +
                  " thumbnail_uploaded=" + flag(a.Thumbnail.Uploaded) + "\n");
}

}  // namespace migrate
