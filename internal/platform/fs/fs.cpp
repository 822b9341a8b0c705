#include "platform/fs/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// Every open of this layer: retried when a signal interrupts it, failing
// with the path as the caller names it. dir is AT_FDCWD for a whole path.
error::Result<Fd> openRetrying(int dir, const std::string& name, int flags,
                               mode_t mode, std::string_view path) {
  for (;;) {
    int fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno == EINTR) continue;
    return error::SystemError("open", path, errno);
  }
}

FileInfo infoOf(const struct stat& st) {
  return FileInfo{S_ISREG(st.st_mode),
                  static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

error::Result<void> Fd::close(std::string_view path) {
  if (fd_ < 0) return error::Ok();
  if (::close(release()) != 0) return error::SystemError("close", path, errno);
  return error::Ok();
}

Root::Root(std::string base) : base_(std::move(base)) {
  while (base_.size() > 1 && base_.back() == '/') base_.pop_back();
}

std::string Root::resolve(std::string_view p) const {
  if (base_ == "/") return std::string(p);
  std::string out = base_;
  if (p.empty() || p.front() != '/') out.push_back('/');
  out.append(p);
  return out;
}

error::Result<void> Root::mkdir(std::string_view p, mode_t mode) const {
  std::string real = resolve(p);
  for (;;) {
    if (::mkdir(real.c_str(), mode) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("mkdir", p, errno);
  }
}

error::Result<Fd> Root::openNoFollow(std::string_view p) const {
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_NOFOLLOW | O_NONBLOCK,
                      0, p);
}

error::Result<FileInfo> Root::statNoFollow(std::string_view p) const {
  std::string real = resolve(p);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) {
    return error::SystemError("stat", p, errno);
  }
  return infoOf(st);
}

error::Result<Fd> Root::openDirectory(std::string_view p) const {
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_DIRECTORY, 0, p);
}

error::Result<Fd> Root::openDirectoryNoFollow(std::string_view p) const {
  return openRetrying(AT_FDCWD, resolve(p), O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                      0, p);
}

error::Result<void> Root::syncDirectory(std::string_view p) const {
  auto dir = openDirectory(p);
  if (!dir.ok()) return dir.error();
  return Sync(*dir, p);
}

error::Result<Fd> CreateExclusiveAt(const Fd& dir, std::string_view name,
                                    mode_t mode, std::string_view path) {
  return openRetrying(dir.get(), std::string(name), O_WRONLY | O_CREAT | O_EXCL,
                      mode, path);
}

error::Result<void> MkdirAt(const Fd& dir, std::string_view name, mode_t mode,
                            std::string_view path) {
  std::string n(name);
  for (;;) {
    if (::mkdirat(dir.get(), n.c_str(), mode) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("mkdir", path, errno);
  }
}

error::Result<Fd> OpenDirectoryAt(const Fd& dir, std::string_view name,
                                  std::string_view path) {
  return openRetrying(dir.get(), std::string(name),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, path);
}

error::Result<Fd> OpenAt(const Fd& dir, std::string_view name,
                         std::string_view path) {
  return openRetrying(dir.get(), std::string(name),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, path);
}

error::Result<void> RemoveAt(const Fd& dir, std::string_view name,
                             std::string_view path) {
  std::string n(name);
  for (;;) {
    if (::unlinkat(dir.get(), n.c_str(), 0) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("remove", path, errno);
  }
}

error::Result<bool> ExistsAt(const Fd& dir, std::string_view name,
                             std::string_view path) {
  std::string n(name);
  struct stat st {};
  if (::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  return error::SystemError("stat", path, errno);
}

error::Result<FileInfo> Stat(const Fd& fd, std::string_view path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return error::SystemError("stat", path, errno);
  }
  return infoOf(st);
}

error::Result<std::string> ReadAtMost(const Fd& fd, std::size_t limit,
                                      std::uint64_t expected,
                                      std::string_view path) {
  // One byte past the expected size, so that a file that has not changed is
  // read to its end without a second allocation.
  std::string data(expected < limit ? expected + 1 : limit, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (data.size() >= limit) break;
      data.resize(std::min(data.size() * 2, limit));
    }
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::SystemError("read", path, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

error::Result<void> Sync(const Fd& fd, std::string_view path) {
  for (;;) {
    if (::fsync(fd.get()) == 0) return error::Ok();
    if (errno == EINTR) continue;
    return error::SystemError("sync", path, errno);
  }
}

error::Result<void> WriteAll(const Fd& fd, std::string_view text,
                             std::string_view path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::SystemError("write", path, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return error::Ok();
}

}  // namespace platform::fs
