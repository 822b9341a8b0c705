// Stands for any shared plugin that a host could hold: loaded into a
// process, it leaves a file PATH.loaded beside itself, PATH being the name it
// was loaded under.
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void markLoaded() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&markLoaded), &self) == 0 ||
      self.dli_fname == nullptr) {
    return;
  }
  const std::string marker = std::string(self.dli_fname) + ".loaded";
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace
