#pragma once

#include "fixturelinks/assets.hpp"
#include "fixturelinks/rows.hpp"
#include "fixturelinks/storage_config.hpp"

#include "platform/io/output.hpp"
#include "platform/process/signals.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace check {

struct options {
  std::string confirmDatabase;
  std::string confirmBucket;
  std::string mediaDir;
  std::string backupDir;  // "" when not given
};

// The lines for a person, written as each finding is made, and the blocking
// ones kept for the verdict and the report. Once an interrupt has cancelled
// the run, nothing more is written: what fails after it says nothing about
// production.
class findings {
 public:
  findings(platform::io::Output& err, platform::process::SignalWatcher* signals)
      : err_(err), signals_(signals) {}
  // A finding that leaves the verdict open.
  void note(const std::string& line);
  // A finding that blocks the verdict.
  void block(const std::string& line);
  const std::vector<std::string>& reasons() const { return reasons_; }

 private:
  platform::io::Output& err_;
  platform::process::SignalWatcher* signals_;
  std::vector<std::string> reasons_;
};

struct databaseFacts {
  std::string login = "failed";  // "ok", "refused", "failed"
  // How the login went ("fast", "full-pinned", ...) and, when the client
  // ended it itself, why ("full-path-needs-key", ...); "" when not known.
  std::string loginPath;
  std::string loginRefusal;
  unsigned int errorNumber = 0;
  std::string version;
  // Each table and its engine; "" when the table is missing. Only the
  // tables whose engine was read.
  std::vector<std::pair<std::string, std::string>> engines;
  std::string privileges = "unchecked";  // "proven", "refused"
  bool rowsRead = false;
  std::string rowsError;
  std::vector<fixturelinks::FixtureRow> rows;
};

struct mediaFacts {
  std::string file;
  std::string sha256;
  std::string thumbnailSha256;
  std::string legacy;  // "same", "different", "unreachable"
  int legacyStatus = 0;
};

struct objectFacts {
  std::string key;
  std::string url;
  std::string state;  // "absent", "public", "private", "different", "unknown"
  int publicStatus = 0;
  std::string error;  // when unknown
};

struct linkFacts {
  int64_t users = 0;
  int64_t legacy = 0;
  int64_t fresh = 0;  // at the new URL
  std::vector<int64_t> other;
};

struct backupFacts {
  std::string dir;
  std::string before = "invalid";  // "all", "none", "mixed", "invalid"
  std::string error;
  int64_t planned = 0;
  int64_t inDatabase = 0;
  std::vector<int64_t> notInDatabase;
  bool resultJson = false;
  bool restoredJson = false;
};

// Everything the run learnt, for the verdict and the JSON report.
struct facts {
  std::string bucket;
  databaseFacts database;
  std::optional<fixturelinks::StorageTarget> storage;
  std::string settingsError;
  std::optional<std::vector<fixturelinks::Asset>> assets;
  std::vector<mediaFacts> media;
  std::vector<objectFacts> objects;
  std::optional<linkFacts> links;
  std::optional<backupFacts> backup;
};

// Profile ids as the lines list them: ascending, separated by ", ".
std::string idList(const std::vector<int64_t>& ids);

}  // namespace check
