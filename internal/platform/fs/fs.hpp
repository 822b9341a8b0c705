#pragma once

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace platform::fs {

// What the status of a file says: its kind, its size, when its data last
// changed and which file it is.
struct FileInfo {
  bool regular = false;
  std::uint64_t size = 0;
  bool directory = false;
  bool link = false;
  std::int64_t modified = 0;  // the last change of its data, Unix seconds
  std::uint64_t device = 0;   // with inode, which file it is
  std::uint64_t inode = 0;
};

// A file tree rooted at a directory: "/" in production, a temporary directory
// in tests. Paths given to it are absolute paths as the operator wrote them;
// messages name those paths, never the rooted ones.
class Root {
 public:
  explicit Root(std::string base = "/");

  // The real path behind p.
  std::string resolve(std::string_view p) const;

  // Opens p for reading without following a symbolic link in its last
  // element and without blocking on a pipe (O_RDONLY|O_NOFOLLOW|O_NONBLOCK|
  // O_CLOEXEC). Failure: "open P: reason".
  error::Result<common::Fd> openNoFollow(std::string_view p) const;

  // The status of p itself, a symbolic link not followed (lstat(2)).
  // Failure: "stat P: reason".
  error::Result<FileInfo> statNoFollow(std::string_view p) const;

  // Opens the directory p (O_RDONLY|O_DIRECTORY|O_CLOEXEC), to create files
  // relative to it and to flush its entries. Failure: "open P: reason".
  error::Result<common::Fd> openDirectory(std::string_view p) const;

  // Opens p as a directory without following a symbolic link in its last
  // element (O_RDONLY|O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC). Failure: "open P:
  // reason"; a symbolic link fails with ELOOP, any other non-directory with
  // ENOTDIR, so that sys() tells them apart.
  error::Result<common::Fd> openDirectoryNoFollow(std::string_view p) const;

 private:
  std::string base_;
};

// Creates the new file name inside the open directory dir for writing
// (O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC) with the given mode, so that the file
// lands in the directory that dir names even if a path to it changes. path
// is what a failure names: "open P: reason" ("file exists" when any entry,
// a symbolic link included, is already there).
error::Result<common::Fd> CreateExclusiveAt(const common::Fd& dir,
                                            std::string_view name, mode_t mode,
                                            std::string_view path);

// The calls that make one file inside an open directory and bring it to
// stable storage, as one seam: a writer that takes a Dir can be shown its
// every failure in-process, one call at a time, without filling a volume.
// Each call fails as the function it stands for does.
class Dir {
 public:
  virtual ~Dir() = default;
  // CreateExclusiveAt in this directory.
  virtual error::Result<common::Fd> createExclusive(std::string_view name,
                                                    mode_t mode,
                                                    std::string_view path) = 0;
  // WriteAll to a file made here.
  virtual error::Result<void> write(const common::Fd& file,
                                    std::string_view text,
                                    std::string_view path) = 0;
  // Sync of a file made here.
  virtual error::Result<void> sync(const common::Fd& file,
                                   std::string_view path) = 0;
  // RemoveAt in this directory.
  virtual error::Result<void> remove(std::string_view name,
                                     std::string_view path) = 0;
  // Sync of the directory itself, so that the names made in it survive a
  // power loss.
  virtual error::Result<void> syncEntries(std::string_view path) = 0;
};

// The system's calls, inside the directory that dir holds open; dir is
// borrowed and must outlive this.
class OpenDir final : public Dir {
 public:
  explicit OpenDir(const common::Fd& dir) : dir_(dir) {}
  error::Result<common::Fd> createExclusive(std::string_view name, mode_t mode,
                                            std::string_view path) override;
  error::Result<void> write(const common::Fd& file, std::string_view text,
                            std::string_view path) override;
  error::Result<void> sync(const common::Fd& file,
                           std::string_view path) override;
  error::Result<void> remove(std::string_view name,
                             std::string_view path) override;
  error::Result<void> syncEntries(std::string_view path) override;

 private:
  const common::Fd& dir_;
};

// Makes the directory name inside dir with the given mode, repeated while a
// signal interrupts it. path is what a failure names: "mkdir PATH: reason"
// ("file exists" for any entry already there, a symbolic link included).
error::Result<void> MkdirAt(const common::Fd& dir, std::string_view name,
                            mode_t mode, std::string_view path);

// Opens name inside dir as a directory without following a symbolic link
// (O_RDONLY|O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC). Failure: "open PATH: reason";
// a symbolic link or any other non-directory fails with ENOTDIR (ELOOP on
// some kernels).
error::Result<common::Fd> OpenDirectoryAt(const common::Fd& dir,
                                          std::string_view name,
                                          std::string_view path);

// Opens name inside the directory dir for reading, without following a
// symbolic link and without blocking on a pipe. path is what a failure names:
// "open PATH: reason".
error::Result<common::Fd> OpenAt(const common::Fd& dir, std::string_view name,
                                 std::string_view path);

// Removes the entry name (not a directory) from inside dir, repeated while a
// signal interrupts it. Failure: "remove PATH: reason".
error::Result<void> RemoveAt(const common::Fd& dir, std::string_view name,
                             std::string_view path);

// Whether an entry name exists inside dir, a symbolic link or a dangling one
// included. Failure: "stat PATH: reason".
error::Result<bool> ExistsAt(const common::Fd& dir, std::string_view name,
                             std::string_view path);

// The status of the open file fd (fstat(2)); checking the descriptor that
// is then read means that what is checked is what is read. Failure: "stat
// P: reason".
error::Result<FileInfo> Stat(const common::Fd& fd, std::string_view path);

// Reads fd to its end, but never more than limit bytes, even from a file
// that grows while it is read; a result of limit bytes may have been cut
// short. expected (the size the file had) sizes the first buffer, so that a
// small file does not cost a large allocation. EINTR is retried. Failure:
// "read P: reason".
error::Result<std::string> ReadAtMost(const common::Fd& fd, std::size_t limit,
                                      std::uint64_t expected,
                                      std::string_view path);

// The status of name inside dir, a symbolic link followed (fstatat(2)).
// Failure: "stat P: reason".
error::Result<FileInfo> StatAt(const common::Fd& dir, std::string_view name,
                               std::string_view path);

// The names in the open directory dir, "." and ".." left out, in no
// particular order; dir itself is not moved. Failure: "read P: reason".
error::Result<std::vector<std::string>> ListAt(const common::Fd& dir,
                                               std::string_view path);

// Whether this process may create entries in the open directory dir (write
// and search permission, as the effective user). Failure: "access P:
// reason" for anything but a plain refusal.
error::Result<bool> WritableDir(const common::Fd& dir, std::string_view path);

// The bytes free for this process's user on the file system of fd
// (fstatvfs(2)). Failure: "statvfs P: reason".
error::Result<std::uint64_t> FreeBytes(const common::Fd& fd,
                                       std::string_view path);

// Why ReadRegularAtMost gave no bytes; each caller words it for its file.
struct ReadRefused {
  enum class Why {
    StatFailed,  // cause holds the failed call's error
    NotRegular,
    TooLarge,    // at the check or, having grown since, at the read
    ReadFailed,  // cause holds the failed call's error
  };
  Why why;
  std::optional<error::Error> cause;
};

// The bytes of the file open on fd, at most limit of them, checked on that
// same descriptor (a regular file within the limit), so that what is checked
// is what is read. path names the file in the errors of the calls.
std::variant<std::string, ReadRefused> ReadRegularAtMost(const common::Fd& fd,
                                                         std::size_t limit,
                                                         std::string_view path);

// fsync(2) of fd, repeated while a signal interrupts it. Failure: "sync P:
// reason".
error::Result<void> Sync(const common::Fd& fd, std::string_view path);

// Writes all of text to fd with one write call as far as the system allows,
// continuing after a short write. Failure: "write P: reason".
error::Result<void> WriteAll(const common::Fd& fd, std::string_view text,
                             std::string_view path);

}  // namespace platform::fs
