#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // The whole environment of the child; nothing is inherited.
  std::map<std::string, std::string> env;
  std::string stdinText;
  // Close the child's standard output before it starts (a closed pipe).
  bool closedStdout = false;
  // Descriptors closed outright before it starts (0, 1 or 2): what a
  // ">&-" in a shell or a bare cron or nohup set-up hands over.
  std::vector<int> closedFds;
  int timeoutSeconds = 120;
};

// Runs argv[0] with argv (argv[0] is also the program name it sees) and
// collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& opts = {});

// Runs fn in a forked child as uid (with that group and no supplementary
// groups) and returns what fn returned there. Throws std::runtime_error when
// the child cannot become uid or does not end normally.
std::string RunAsUser(int uid, const std::function<std::string()>& fn);

// A child process started in the background, killed and reaped on
// destruction.
class Background {
 public:
  // uid >= 0: the child runs as that user (and group) instead, as an
  // operator's own account would.
  Background(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env,
             const std::string& logPath, int uid = -1);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int pid() const { return pid_; }
  // Sends a signal; returns false if the process is gone.
  bool signal(int sig) const;
  // Waits for exit; the exit status or -1 after timeoutSeconds.
  int wait(int timeoutSeconds);
  // The soft and the hard limit of the core file size that the running
  // child has, as /proc writes them ("0", "unlimited"); empty when unread.
  std::pair<std::string, std::string> coreFileLimits() const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

}  // namespace support
