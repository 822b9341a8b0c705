#pragma once

#include "platform/fs/fs.hpp"

#include <string>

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
  platform::fs::Fd dir;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace fakes
