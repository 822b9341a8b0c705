/*
 * Hardens the process in three steps: closed standard descriptors are filled, dumping is switched
 * off, and variables that linked libraries would follow are removed. A failed system call becomes
 * an error, and the combined call stops at the first one.
 */
#include "platform/process/process.hpp"

#include "platform/common/fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::process {

error::Result<void> OccupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD changes nothing; errno is read only after a failure, where EBADF means that fd is
    // closed.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, as the lower ones are open by now.
    common::Fd got(::open("/dev/null", O_RDONLY));
    if (!got.valid()) return error::SystemError("open", "/dev/null", errno);
    if (got.get() == fd) {
      // It is the standard descriptor now, kept open for the process.
      (void)got.release();
      continue;
    }
    if (::dup2(got.get(), fd) < 0) {
      return error::SystemError("dup2", "/dev/null", errno);
    }
  }
  return error::Ok();
}

error::Result<void> ForbidCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return error::SystemError("prctl", "PR_SET_DUMPABLE", errno);
  }
  // The hard limit goes to 0 too, because a process may raise its soft limit up to the hard one.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    return error::SystemError("setrlimit", "RLIMIT_CORE", errno);
  }
  return error::Ok();
}

error::Result<void> ScrubLibraryEnvironment() {
  using names_t = std::span<const std::string_view>;
  for (names_t names : {names_t(LeakingVariables), names_t(PluginVariables)}) {
    for (std::string_view name : names) {
      // unsetenv needs a terminated string, which a string_view does not promise. Removing a name
      // that is not set succeeds.
      const std::string n(name);
      if (::unsetenv(n.c_str()) != 0) {
        return error::SystemError("unsetenv", n, errno);
      }
    }
  }
  return error::Ok();
}

error::Result<void> Secure() {
  if (auto r = OccupyStandardDescriptors(); !r.ok()) return r;
  if (auto r = ForbidCoreDumps(); !r.ok()) return r;
  return ScrubLibraryEnvironment();
}

}  // namespace platform::process
