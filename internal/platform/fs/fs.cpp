/*
 * Wraps POSIX file calls so that failures become Errors carrying the errno and the path as the
 * caller names it. Root turns a caller's path into one below its base, while the functions ending
 * in At work relative to an open directory, which keeps them on that directory even if its path is
 * renamed. Opens share one helper, and OpenDir forwards to the free functions with the directory
 * it holds. In most functions the path argument serves only the error text and is not used to find
 * the file.
 */
#include "platform/fs/fs.hpp"

#include "platform/common/owner.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// Every open of this layer: retried when a signal interrupts it, failing
// with the path as the caller names it. dir is AT_FDCWD for a whole path.
error::Result<common::Fd> openRetrying(int dir, const std::string& name,
                                       int flags, mode_t mode,
                                       std::string_view path) {
  for (;;) {
    // Close-on-exec is added here for each caller, so that no descriptor leaks into a program
    // started later. mode counts only when the flags create a file.
    int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return common::Fd(fd);
    if (errno == EINTR) continue;
    return error::SystemError("open", path, errno);
  }
}

// The values are positional and must follow the field order of FileInfo. A negative size becomes 0
// before the cast, which would otherwise make it huge. The symlink field can be true only when the
// caller's stat call did not follow links.
FileInfo infoOf(const struct stat& st) {
  return FileInfo{S_ISREG(st.st_mode),
                  static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                  S_ISDIR(st.st_mode),
                  S_ISLNK(st.st_mode),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                  static_cast<std::uint64_t>(st.st_dev),
                  static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

// "/srv//" becomes "/srv", while "/" keeps its one slash, which resolve tests for.
Root::Root(std::string base) : base_(std::move(base)) {
  while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
}

std::string Root::resolve(std::string_view p) const {
  // Under "/" the path passes unchanged, so a relative one stays relative to the working
  // directory. Under "/srv" both "etc/x" and "/etc/x" become "/srv/etc/x".
  if (base_ == "/") return std::string(p);
  std::string out = base_;
  if (p.empty() || p.front() != '/') out.push_back('/');
  out.append(p);
  return out;
}

error::Result<common::Fd> Root::openNoFollow(std::string_view p) const {
  // O_NOFOLLOW refuses a symlink as the last component only; earlier ones are still followed.
  // O_NONBLOCK keeps the open of a pipe without a writer from hanging, so the caller can then
  // check the file's type.
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
                      0, p);
}

error::Result<FileInfo> Root::statNoFollow(std::string_view p) const {
  std::string real = resolve(p);
  struct stat st {};
  // lstat describes a symlink itself, not its target.
  if (::lstat(real.c_str(), &st) != 0) {
    return error::SystemError("stat", p, errno);
  }
  return infoOf(st);
}

error::Result<common::Fd> Root::openDirectory(std::string_view p) const {
  // A symlink to a directory is accepted here, unlike in openDirectoryNoFollow.
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_DIRECTORY, 0, p);
}

error::Result<common::Fd> Root::openDirectoryNoFollow(
    std::string_view p) const {
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                      0, p);
}

error::Result<common::Fd> CreateExclusiveAt(const common::Fd& dir,
                                            std::string_view name, mode_t mode,
                                            std::string_view path) {
  // O_EXCL fails with EEXIST when the name is taken, even by a dangling symlink, so an existing
  // file is never opened or truncated. The process umask still reduces mode.
  return openRetrying(dir.get(), std::string(name), O_WRONLY | O_CREAT | O_EXCL,
                      mode, path);
}

error::Result<void> MkdirAt(const common::Fd& dir, std::string_view name,
                            mode_t mode, std::string_view path) {
  std::string n(name);
  for (;;) {
    if (::mkdirat(dir.get(), n.c_str(), mode) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("mkdir", path, errno);
  }
}

error::Result<common::Fd> OpenDirectoryAt(const common::Fd& dir,
                                          std::string_view name,
                                          std::string_view path) {
  return openRetrying(dir.get(), std::string(name),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, path);
}

error::Result<common::Fd> OpenAt(const common::Fd& dir, std::string_view name,
                                 std::string_view path) {
  return openRetrying(dir.get(), std::string(name),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, path);
}

error::Result<void> RemoveAt(const common::Fd& dir, std::string_view name,
                             std::string_view path) {
  std::string n(name);
  for (;;) {
    // Without AT_REMOVEDIR this does not remove directories; a symlink is removed itself, not its
    // target.
    if (::unlinkat(dir.get(), n.c_str(), 0) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("remove", path, errno);
  }
}

error::Result<bool> ExistsAt(const common::Fd& dir, std::string_view name,
                             std::string_view path) {
  std::string n(name);
  struct stat st {};
  // The link is not followed, so a dangling symlink counts as existing.
  if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  // Only ENOENT means absent; a missing search permission, say, stays an error, so that "unknown"
  // is not taken for "free".
  if (errno == ENOENT) return false;
  return error::SystemError("stat", path, errno);
}

error::Result<FileInfo> Stat(const common::Fd& fd, std::string_view path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return error::SystemError("stat", path, errno);
  }
  return infoOf(st);
}

// Reads from the descriptor's current position to the end or to limit bytes. expected is only a
// hint for the first allocation: a wrong one costs a resize or some memory, not correctness. With
// expected 3 and limit 5 the buffer has 4 bytes; one read can fill 3 and the next returns 0, the
// end.
error::Result<std::string> ReadAtMost(const common::Fd& fd, std::size_t limit,
                                      std::uint64_t expected,
                                      std::string_view path) {
  // One byte past the expected size, so that a file that has not changed is
  // read to its end without a second allocation.
  std::string data(expected < limit ? expected + 1 : limit, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      // Stopping at a full buffer does not tell whether more follows; a caller that must know
      // passes a limit one higher. Below the limit the buffer has at least one byte, so doubling
      // always grows it.
      if (data.size() >= limit) break;
      data.resize(std::min(data.size() * 2, limit));
    }
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::SystemError("read", path, errno);
    }
    // Zero means the end only because the buffer still has room at this point; a read of length 0
    // would also return 0.
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

std::variant<std::string, ReadRefused> ReadRegularAtMost(
    const common::Fd& fd, std::size_t limit, std::string_view path) {
  using Why = ReadRefused::Why;
  auto info = Stat(fd, path);
  if (!info.ok()) return ReadRefused{Why::StatFailed, info.error()};
  // The type comes before the size, since the size reported for a pipe or directory says nothing
  // about readable content.
  if (!info->regular) return ReadRefused{Why::NotRegular, std::nullopt};
  if (info->size > limit) return ReadRefused{Why::TooLarge, std::nullopt};
  // One byte past the limit shows a file that grew after the check.
  auto data = ReadAtMost(fd, limit + 1, info->size, path);
  if (!data.ok()) return ReadRefused{Why::ReadFailed, data.error()};
  // With limit 4 up to 5 bytes are read; a fifth means the file outgrew the limit since the check,
  // and the data is refused rather than cut.
  if (data->size() > limit) return ReadRefused{Why::TooLarge, std::nullopt};
  return std::move(data).value();
}

error::Result<void> Sync(const common::Fd& fd, std::string_view path) {
  for (;;) {
    if (::fsync(fd.get()) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("sync", path, errno);
  }
}

error::Result<void> WriteAll(const common::Fd& fd, std::string_view text,
                             std::string_view path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::SystemError("write", path, errno);
    }
    // write may take fewer bytes than offered, so the loop goes on with the remainder. After an
    // error, the bytes already written stay in the file.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return error::Ok();
}

error::Result<FileInfo> StatAt(const common::Fd& dir, std::string_view name,
                               std::string_view path) {
  std::string n(name);
  struct stat st {};
  // Flag 0 follows a symlink, unlike ExistsAt: the result describes the target, and a dangling
  // link is an error.
  if (::fstatat(dir.get(), n.c_str(), &st, 0) != 0) {
    return error::SystemError("stat", path, errno);
  }
  return infoOf(st);
}

error::Result<std::vector<std::string>> ListAt(const common::Fd& dir,
                                               std::string_view path) {
  // The stream gets a descriptor of its own, so that closing it leaves dir
  // open; it is read from the start.
  common::Fd copy(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.valid()) return error::SystemError("read", path, errno);
  // The stream owns the descriptor once it is made, and closes it with
  // itself.
  std::unique_ptr<DIR, common::CallRelease<::closedir>> d(
      ::fdopendir(copy.get()));
  if (d == nullptr) return error::SystemError("read", path, errno);
  (void)copy.release();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const struct dirent* e = ::readdir(d.get());
    if (e == nullptr) break;
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved before the stream is closed, because closedir may change errno.
  const int e = errno;
  d.reset();
  if (e != 0) return error::SystemError("read", path, e);
  // The names keep the order in which the directory yields them, which is not sorted.
  return names;
}

error::Result<bool> WritableDir(const common::Fd& dir, std::string_view path) {
  // Creating an entry needs both write and search permission. AT_EACCESS asks for the effective
  // user and group, the ones later calls are judged by.
  if (::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  if (errno == EACCES || errno == EROFS || errno == EPERM) return false;
  return error::SystemError("access", path, errno);
}

error::Result<std::uint64_t> FreeBytes(const common::Fd& fd,
                                       std::string_view path) {
  struct statvfs st {};
  if (::fstatvfs(fd.get(), &st) != 0) {
    return error::SystemError("statvfs", path, errno);
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000. The cast comes first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

error::Result<common::Fd> OpenDir::createExclusive(std::string_view name,
                                                   mode_t mode,
                                                   std::string_view path) {
  return CreateExclusiveAt(dir_, name, mode, path);
}

error::Result<void> OpenDir::write(const common::Fd& file,
                                   std::string_view text,
                                   std::string_view path) {
  return WriteAll(file, text, path);
}

error::Result<void> OpenDir::sync(const common::Fd& file,
                                  std::string_view path) {
  return Sync(file, path);
}

error::Result<void> OpenDir::remove(std::string_view name,
                                    std::string_view path) {
  return RemoveAt(dir_, name, path);
}

// Syncing a file does not make its directory entry durable; after creating or removing a name, the
// directory itself needs this sync.
error::Result<void> OpenDir::syncEntries(std::string_view path) {
  return Sync(dir_, path);
}

}  // namespace platform::fs
