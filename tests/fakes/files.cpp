/*
 * Gives tests throwaway directories on the real file system, and a directory wrapper that makes
 * chosen calls fail. RecordDir builds on TempDir: it creates "bk" inside one and keeps it open.
 * FailingDir passes its five operations through one shared counter, then either returns a system
 * error made from the stored errno or forwards to the wrapped directory.
 */
#include "tests/fakes/files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fakes {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in place,
  // so afterwards tmpl holds the real path.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mtac-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    // The iterator enters a directory only on the next increment, so rights added here come in
    // time for the descent. Links are left out because permissions() would follow them and change
    // a target outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

RecordDir::RecordDir() {
  std::filesystem::create_directories(tmp.path() + "/bk");
  dir = platform::fs::Root(tmp.path()).openDirectory("/bk").value();
}

// Logs the call before the lookup, so numbering starts at 1 and runs across all kinds of call,
// failed ones included. With failing_ {2}, a create followed by a write fails the write.
bool FailingDir::fails(const char* call) {
  calls.emplace_back(call);
  return failing_.count(static_cast<int>(calls.size())) > 0;
}

platform::error::Result<platform::common::Fd> FailingDir::createExclusive(
    std::string_view name, mode_t mode, std::string_view path) {
  if (fails("create")) return platform::error::SystemError("open", path, err_);
  return inner_.createExclusive(name, mode, path);
}

platform::error::Result<void> FailingDir::write(
    const platform::common::Fd& file, std::string_view text,
    std::string_view path) {
  if (fails("write")) return platform::error::SystemError("write", path, err_);
  return inner_.write(file, text, path);
}

platform::error::Result<void> FailingDir::sync(const platform::common::Fd& file,
                                               std::string_view path) {
  if (fails("sync")) return platform::error::SystemError("sync", path, err_);
  return inner_.sync(file, path);
}

platform::error::Result<void> FailingDir::remove(std::string_view name,
                                                 std::string_view path) {
  if (fails("remove")) {
    return platform::error::SystemError("remove", path, err_);
  }
  return inner_.remove(name, path);
}

platform::error::Result<void> FailingDir::syncEntries(std::string_view path) {
  if (fails("syncEntries")) {
    return platform::error::SystemError("sync", path, err_);
  }
  return inner_.syncEntries(path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace fakes
