// An audit library for the dynamic linker (LD_AUDIT=this.so): once the
// program has started, it appends to the file named by LOAD_AUDIT_LOG a line
// for every library the program asks for ("ask NAME", as dlopen was given
// it) and for every library it loads ("load PATH"). What the program loads
// at start (its DT_NEEDED) is left out: the question is what it loads on
// its own afterwards.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

bool started = false;
int logFd = -1;

void note(const char* kind, const char* name) {
  if (!started || logFd < 0 || name == nullptr) return;
  const size_t k = std::strlen(kind), n = std::strlen(name);
  char line[4096];
  if (k + n + 2 > sizeof line) return;
  std::memcpy(line, kind, k);
  line[k] = ' ';
  std::memcpy(line + k + 1, name, n);
  line[k + 1 + n] = '\n';
  // One write per line, to a file opened for appending.
  (void)!::write(logFd, line, k + n + 2);
}

}  // namespace

extern "C" {

unsigned int la_version(unsigned int version) {
  if (const char* path = std::getenv("LOAD_AUDIT_LOG")) {
    logFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}

void la_preinit(uintptr_t*) { started = true; }

char* la_objsearch(const char* name, uintptr_t*, unsigned int flag) {
  if (flag == LA_SER_ORIG) note("ask", name);
  return const_cast<char*>(name);
}

unsigned int la_objopen(struct link_map* map, Lmid_t, uintptr_t*) {
  note("load", map->l_name);
  return 0;
}

}  // extern "C"
