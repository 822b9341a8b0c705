#include "fixturelinks/records.hpp"

#include "fixturelinks/constants.hpp"

#include "platform/path/path.hpp"

namespace fixturelinks {

using platform::error::Result;
using platform::json::Value;

Result<void> WriteReport(platform::io::Output& out, const Value& v) {
  auto text = platform::json::Compact(v);
  if (!text.ok()) return text.error();
  text->push_back('\n');
  return out.write(*text);
}

Result<void> WriteJSON(const platform::common::Fd& dir, const std::string& path,
                       const Value& value) {
  platform::fs::OpenDir open(dir);
  return WriteJSON(open, path, value);
}

Result<void> WriteJSON(platform::fs::Dir& dir, const std::string& path,
                       const Value& value) {
  auto text = platform::json::Indented(value);
  if (!text.ok()) return text.error();
  text->push_back('\n');

  // The file is made relative to its directory's descriptor, and that same
  // directory is flushed afterwards: the file's own fsync does not make its
  // name survive a power loss. The descriptor is the one the run opened: a
  // directory replaced by a link meanwhile does not redirect the record.
  const std::string dirPath = platform::path::Parent(path);
  const std::string name(platform::path::Base(path));
  auto fd = dir.createExclusive(name, 0600, path);
  if (!fd.ok()) return fd.error();
  // A record that was cut short (a full volume, a file-size limit) or never
  // reached stable storage must not stay behind looking like the account of
  // the run: restored.json, for one, refuses every later restore. Only the
  // file this call created is removed; the write's error is what is
  // reported.
  Result<void> written = dir.write(*fd, *text, path);
  if (written.ok()) written = dir.sync(*fd, path);
  // Once the data is on stable storage a failed close loses nothing.
  (void)fd->close(path);
  if (!written.ok()) {
    (void)dir.remove(name, path);
    return written;
  }
  return dir.syncEntries(dirPath);
}

Value BatchValue() { return Value::String(std::string(Batch)); }

}  // namespace fixturelinks
