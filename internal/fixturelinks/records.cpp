#include "fixturelinks/records.hpp"

#include <cerrno>
#include <unistd.h>

#include "fixturelinks/constants.hpp"

namespace fixturelinks {

using platform::Result;
using platform::json::Value;

Result<void> WriteReport(platform::Output& out, const Value& v) {
  auto text = platform::json::Compact(v);
  if (!text.ok()) return text.error();
  text->push_back('\n');
  return out.write(*text);
}

Result<void> WriteJSON(const platform::fs::Root& root, const std::string& path,
                       const Value& value) {
  auto text = platform::json::Indented(value);
  if (!text.ok()) return text.error();
  text->push_back('\n');

  auto fd = root.createExclusive(path, 0600);
  if (!fd.ok()) return fd.error();
  if (auto w = platform::fs::WriteAll(fd->get(), *text, path); !w.ok()) {
    (void)fd->close();
    return w.error();
  }
  Result<void> synced;
  if (::fsync(fd->get()) != 0) {
    synced = platform::SystemError("sync", path, errno);
  }
  // Once the data is on stable storage a failed close loses nothing.
  (void)fd->close();
  if (!synced.ok()) return synced;
  // The file's name lives in its directory: without this a crash could
  // leave a record that was reported written but is not there.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return root.syncDirectory(".");
  return root.syncDirectory(slash == 0 ? "/" : path.substr(0, slash));
}

Value BatchValue() { return Value::String(std::string(Batch)); }

}  // namespace fixturelinks
