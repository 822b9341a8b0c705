#include "platform/fs/lock.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform::fs {

error::Result<bool> TryLockExclusive(const common::Fd& fd,
                                     std::string_view path) {
  for (;;) {
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return error::SystemError("lock", path, errno);
  }
}

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

template <typename T>
bool parseNumber(std::string_view s, T& out, int base = 10) {
  const auto [end, ec] =
      std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// "MAJ:MIN:INODE" as /proc/locks prints them: the device numbers in
// hexadecimal, the inode in decimal.
bool sameFile(std::string_view id, const struct stat& st) {
  const size_t a = id.find(':');
  if (a == std::string_view::npos) return false;
  const size_t b = id.find(':', a + 1);
  if (b == std::string_view::npos) return false;
  unsigned maj = 0, min = 0;
  unsigned long long ino = 0;
  return parseNumber(id.substr(0, a), maj, 16) &&
         parseNumber(id.substr(a + 1, b - a - 1), min, 16) &&
         parseNumber(id.substr(b + 1), ino) && maj == major(st.st_dev) &&
         min == minor(st.st_dev) && ino == st.st_ino;
}

// The wall-clock time pid started: its start in clock ticks after boot
// (field 22 of /proc/PID/stat, counted after the command's closing
// parenthesis, which may itself hold spaces) plus the boot time.
std::optional<std::chrono::system_clock::time_point> startTime(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  const std::vector<std::string> f = fields(text.substr(paren + 1));
  // After the command come the state (field 3) and so on: field 22 is the
  // 20th from here.
  unsigned long long ticks = 0;
  if (f.size() < 20 || !parseNumber(f[19], ticks)) return std::nullopt;
  std::ifstream procStat("/proc/stat");
  long long boot = -1;
  for (std::string line; std::getline(procStat, line);) {
    const std::vector<std::string> g = fields(line);
    if (g.size() == 2 && g[0] == "btime" && parseNumber(g[1], boot)) break;
  }
  const long hz = sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(boot) +
      std::chrono::milliseconds(ticks * 1000 /
                                static_cast<unsigned long long>(hz)));
}

}  // namespace

error::Result<std::optional<LockHolder>> FindExclusiveFlockHolder(
    const common::Fd& fd, std::string_view path) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return error::SystemError("stat", path, errno);
  std::ifstream locks("/proc/locks");
  if (!locks) return error::SystemError("read", "/proc/locks", errno);
  // "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing yet.
  for (std::string line; std::getline(locks, line);) {
    const std::vector<std::string> f = fields(line);
    if (f.size() < 6 || f[1] != "FLOCK" || f[3] != "WRITE") continue;
    if (!sameFile(f[5], st)) continue;
    long pid = 0;
    if (!parseNumber(f[4], pid) || pid <= 0) continue;
    return std::optional<LockHolder>(LockHolder{pid, startTime(pid)});
  }
  if (locks.bad()) return error::SystemError("read", "/proc/locks", EIO);
  return std::optional<LockHolder>();
}

}  // namespace platform::fs
