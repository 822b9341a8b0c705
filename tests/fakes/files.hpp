#pragma once

#include "platform/fs/fs.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fakes {

// A fresh temporary directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory (rel has no leading "/").
  void write(const std::string& rel, const std::string& bytes) const;

 private:
  std::string path_;
};

// A place for record files, as the backup directory would be: an empty
// directory "bk" in a fresh temporary directory, opened as dir for writing
// relative to it. real("/bk/x") is that file's path from outside.
struct RecordDir {
  RecordDir();
  std::string real(const std::string& p) const { return tmp.path() + p; }
  TempDir tmp;
  platform::common::Fd dir;
};

// A directory seam over a real one that fails the calls it is told to, by
// their place in the order they come (1 for the first), with errno err, as
// the real call fails: "open P", "write P", "sync P", "remove P" and the
// reason. Every other call goes through. calls names each call as it comes:
// "create", "write", "sync", "remove", "syncEntries".
class FailingDir final : public platform::fs::Dir {
 public:
  FailingDir(platform::fs::Dir& inner, std::set<int> failing, int err)
      : inner_(inner), failing_(std::move(failing)), err_(err) {}
  platform::error::Result<platform::common::Fd> createExclusive(
      std::string_view name, mode_t mode, std::string_view path) override;
  platform::error::Result<void> write(const platform::common::Fd& file,
                                      std::string_view text,
                                      std::string_view path) override;
  platform::error::Result<void> sync(const platform::common::Fd& file,
                                     std::string_view path) override;
  platform::error::Result<void> remove(std::string_view name,
                                       std::string_view path) override;
  platform::error::Result<void> syncEntries(std::string_view path) override;

  std::vector<std::string> calls;

 private:
  // Counts the call; true when it is one to fail.
  bool fails(const char* call);

  platform::fs::Dir& inner_;
  std::set<int> failing_;
  int err_;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace fakes
