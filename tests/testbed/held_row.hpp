#pragma once

#include "platform/clock/clock.hpp"
#include "platform/mysql/mysql.hpp"

#include "tests/support/scratch_db.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace support {

// One user's user_profiles row held as the application holds it while it
// edits the row: its own connection to db as the usual account, a
// transaction open on it, and the row read FOR UPDATE. A run that reaches
// the row waits until commit() or rollback() lets it go; the destructor
// rolls back whatever is still open.
class HeldRow {
 public:
  // A failure to hold the row fails the test, and held() is then false.
  HeldRow(const ScratchDb& db, int64_t userId);
  HeldRow(const HeldRow&) = delete;
  HeldRow& operator=(const HeldRow&) = delete;

  bool held() const { return tx_ != nullptr; }
  // A statement inside the holding transaction; true when it succeeded.
  bool exec(const std::string& sql);
  bool commit();
  void rollback();

 private:
  platform::clock::SteadyClock clock_;
  platform::clock::Context ctx_{clock_, std::chrono::seconds(60)};
  std::unique_ptr<platform::mysql::Database> pool_;
  std::unique_ptr<platform::mysql::Transaction> tx_;
};

// Waits (up to 15 s) until some transaction on the server waits for a row
// lock, as a run that has reached a HeldRow does.
bool WaitForLockWait(const ScratchDb& db);

}  // namespace support
