/*
 * Starts child processes in three ways. RunProcess exchanges text with a program over pipes until
 * both outputs close or time runs out, RunAsUser forks to call a function under another uid and
 * pipes its string back, and Background leaves a program running with its output in a log file.
 * Argument and environment arrays are built before the fork, so that little is left to do between
 * fork and execve. A child can be reaped only once, which is why Background keeps the decoded
 * status.
 */
#include "tests/support/process.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace support {
namespace {

// The pointers lead into the strings of v, which must stay alive and unchanged until execve has
// read them. The closing null pointer marks the end of the array for execve.
std::vector<char*> Cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The child gets exactly the environment a test gives it, plus the
// sanitizer runtimes' settings of a sanitizer build, so that a report in the
// child stops it and lands where the build collects reports.
std::vector<std::string> EnvList(
    const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* v = std::getenv(name);
    // A value that the test set itself wins over the inherited one.
    if (v != nullptr && all.find(name) == all.end()) all[name] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Makes the calling process uid, with that group and no supplementary
// groups.
bool BecomeUser(int uid) {
  const auto id = static_cast<uid_t>(uid);
  // The order matters: once the uid is given up, the process may no longer change its groups.
  // Setting the real, effective and saved ids together leaves no way back.
  return setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 &&
         setresuid(id, id, id) == 0;
}

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
int DecodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& opts) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the raw pipe ends out of the program; the copies dup2 makes lack the flag
  // and survive. Were in[1] to leak into the child, it would never see the end of its own input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = EnvList(opts.env);
  auto cargs = Cstrs(args);
  auto cenv = Cstrs(envs);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    if (opts.closedStdout) {
      // A pipe whose reader is gone: writes fail with EPIPE.
      int dead[2];
      if (pipe(dead) == 0) {
        close(dead[0]);
        dup2(dead[1], 1);
      }
    } else {
      dup2(out[1], 1);
    }
    dup2(err[1], 2);
    // Done after the redirections, since dup2 would open the same numbers again.
    for (int fd : opts.closedFds) close(fd);
    // An ignored signal stays ignored across execve, so the default is restored for the program.
    signal(SIGPIPE, SIG_DFL);
    execve(cargs[0], cargs.data(), cenv.data());
    // _exit skips the exit handlers and the buffered output copied from the test process.
    _exit(127);
  }
  // The parent drops the child's ends: while it held a write end itself, the reads below would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!opts.stdinText.empty()) {
    ssize_t ignored =
        write(in[1], opts.stdinText.data(), opts.stdinText.size());
    (void)ignored;
  }
  close(in[1]);

  ProcessResult r;
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(opts.timeoutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Counts the outputs not yet at end of file. The loop waits for these, not for the exit, so a
  // grandchild that keeps one open prolongs it up to the deadline.
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      // What was read so far is kept, and the status normally becomes 137.
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A closed writer may show up as POLLHUP without POLLIN. A finished slot has fd -1, which
      // poll skips.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = DecodeStatus(st);
  return r;
}

std::string RunAsUser(int uid, const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    close(fds[0]);
    // The exit codes reach the parent's exception text: 2 when the uid cannot be taken, 3 when the
    // pipe fails.
    if (!BecomeUser(uid)) _exit(2);
    const std::string m = fn();
    size_t sent = 0;
    while (sent < m.size()) {
      // write may take only part of the text, so the rest is sent from where it stopped.
      const ssize_t n = write(fds[1], m.data() + sent, m.size() - sent);
      if (n <= 0) _exit(3);
      sent += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  // Read to the end before waitpid: a text larger than the pipe's buffer would otherwise block the
  // child while the parent waits for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("child as uid " + std::to_string(uid) +
                             " failed with status " +
                             std::to_string(DecodeStatus(status)));
  return out;
}

Background::Background(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env,
                       const std::string& logPath, int uid) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = EnvList(env);
  auto cargs = Cstrs(args);
  auto cenv = Cstrs(envs);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Opened before the change of user, so the log needs to be writable for the test's account
    // only.
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // 126 tells a failed change of user from a failed execve, which gives 127.
    if (uid >= 0 && !BecomeUser(uid)) _exit(126);
    execve(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
}

Background::~Background() {
  // Without a stored status the child has not been reaped, so pid_ cannot have passed to another
  // process.
  if (!status_) {
    kill(pid_, SIGKILL);
    int st;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

bool Background::signal(int sig) const { return kill(pid_, sig) == 0; }

std::pair<std::string, std::string> Background::coreFileLimits() const {
  const std::string row = "Max core file size";
  std::ifstream limits("/proc/" + std::to_string(pid_) + "/limits");
  std::string soft, hard;
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(row, 0) != 0) continue;
    // After the row's name come the soft limit, the hard limit and a unit, which is left unread.
    std::istringstream fields(line.substr(row.size()));
    fields >> soft >> hard;
  }
  return {soft, hard};
}

// Polls every 10 ms, so wait(0) serves as a quick check whether the child still runs. Later calls
// answer from status_, as a second waitpid on a reaped child would fail.
int Background::wait(int timeoutSeconds) {
  if (status_) return *status_;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int st = 0;
    pid_t got = waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      status_ = DecodeStatus(st);
      return *status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(10000);
  }
}

}  // namespace support
