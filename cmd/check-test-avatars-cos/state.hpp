#pragma once

#include "cmd/check-test-avatars-cos/states.hpp"

#include "fixturelinks/assets.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/rows.hpp"
#include "fixturelinks/storage_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace check {

// The options as the flags give them.
struct options {
  std::string confirmDatabase;
  std::string confirmBucket;
  std::string mediaDir;
  std::string backupDir;  // "" when not given
};

// The fixture profiles of the batch, as the facts count them.
inline constexpr int64_t allProfiles =
    static_cast<int64_t>(fixturelinks::FixtureProfileCount);

// The facts each stage gathers, and the whole of them that decide and the
// report are drawn from.
struct tableFacts {
  std::string name;
  Engine engine = Engine::unread;
  std::string engineName;  // as the server names it
};

struct databaseFacts {
  Login login = Login::unreachable;
  // How the login went ("fast", "full-pinned", ...) and, when the client
  // ended it itself, why ("full-path-needs-key", ...) and the line that
  // says so; "" when not known.
  std::string loginPath;
  std::string loginRefusal;
  std::string loginRefusalLine;
  unsigned int errorNumber = 0;
  bool timedOut = false;
  std::string version;
  bool mariadb = false;
  std::vector<tableFacts> tables;
  Grants grants = Grants::unchecked;
  std::vector<std::string> missingGrants;  // "UPDATE on user_profiles"
  bool rowsRead = false;
  std::string rowsError;
  std::vector<fixturelinks::FixtureRow> rows;
  // The second reading, once everything else is asked: whether it was made
  // and whether it saw other links than the first.
  bool reread = false;
  bool rowsChanged = false;
  // The avatar column: known only when the account can see it.
  bool columnKnown = false;
  bool columnText = false;  // CHAR, VARCHAR or a TEXT type
  std::string columnType;   // "varchar(255)"
  std::string charset;
  int64_t columnChars = 0;
  std::string sqlMode;
  bool strict = false;
  // Names as the server lists them; nullopt when the account cannot see them.
  std::optional<std::vector<std::string>> triggers;
  std::optional<std::vector<std::string>> checks;
};

struct mediaFacts {
  std::string file;
  std::string sha256;
  std::string thumbnailSha256;
  Legacy legacy = Legacy::unchecked;
  int legacyStatus = 0;
};

struct objectFacts {
  std::string key;
  std::string name;  // the key's last element, for lines that fit a terminal
  std::string url;
  Lookup lookup = Lookup::notAsked;
  std::string code;     // the service's code of a refused lookup
  std::string failure;  // the line of a refused or unanswered lookup
  PublicAnswer answer = PublicAnswer::notAsked;
  int publicStatus = 0;
};

struct linkFacts {
  int64_t users = 0;
  int64_t legacy = 0;
  int64_t fresh = 0;  // at the new URL
  std::vector<int64_t> other;
};

struct backupRootFacts {
  BackupRoot state = BackupRoot::unread;
  int64_t freeBytes = -1;  // -1 when unknown
};

struct recordFacts {
  Record state = Record::absent;
  std::string error;  // the file's name and what is wrong with it
};

// One run directory and what the database holds of its plan.
struct runFacts {
  std::string dir;
  recordFacts before, result, restored;
  bool uploaded = false;
  int64_t ageSeconds = 0;  // since its last record was written
  int64_t planned = 0;     // links its before.json changes
  int64_t atNew = 0;       // of those, links the database holds at newUrl
  int64_t atOld = 0;       // and at oldUrl
  int64_t updated = 0;     // "updated" of its result.json
  // Whether a migration or a restore running now holds the directory open;
  // nothing when the processes cannot all be seen.
  std::optional<bool> heldOpen;
};

// Who holds the run lock, when somebody does.
struct holderFacts {
  long pid = 0;
  std::string since;
};

// Everything the run learnt, for the verdict and the JSON report.
struct facts {
  std::string bucket;
  std::optional<holderFacts> holder;
  databaseFacts database;
  std::optional<fixturelinks::StorageTarget> storage;
  std::string settingsError;
  std::optional<std::vector<fixturelinks::Asset>> assets;
  std::string mediaError;
  std::vector<mediaFacts> media;
  std::optional<int64_t> skewSeconds;  // this host's clock less the store's
  std::vector<objectFacts> objects;
  std::optional<linkFacts> links;
  backupRootFacts backupRoot;
  bool runsListed = false;
  std::string runsError;
  std::vector<runFacts> runs;  // in the order of their names
  std::string chosenDir;       // --backup-dir; "" when not given
  // How long a writing run may take; a run directory younger than this with
  // no result.json may belong to a run still working.
  int64_t runLimitSeconds = 600;
};

}  // namespace check
