#include "tests/testbed/held_row.hpp"

#include "platform/mysql/dsn.hpp"
#include "platform/mysql/mariadb.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace support {

HeldRow::HeldRow(const ScratchDb& db, int64_t userId) {
  platform::mysql::MariaDbConnector connector;
  auto pool = connector.open(platform::mysql::ParseDsn(db.dsn()).value());
  EXPECT_TRUE(pool.ok());
  if (!pool.ok()) return;
  pool_ = std::move(pool).value();
  auto tx = pool_->begin(ctx_);
  EXPECT_TRUE(tx.ok()) << tx.error().message();
  if (!tx.ok()) return;
  auto row =
      (*tx)->query(ctx_,
                   "SELECT avatar_url FROM user_profiles WHERE user_id=" +
                       std::to_string(userId) + " FOR UPDATE",
                   {});
  EXPECT_TRUE(row.ok());
  if (!row.ok()) return;
  while ((*row)->next()) {
  }
  tx_ = std::move(tx).value();
}

bool HeldRow::exec(const std::string& sql) {
  return held() && tx_->exec(ctx_, sql, {}).ok();
}

bool HeldRow::commit() { return held() && tx_->commit().ok(); }

void HeldRow::rollback() {
  if (held()) tx_->rollback();
}

// The server refreshes its transaction table only when it was not read for
// 0.1 s, so it is read less often than that.
bool WaitForLockWait(const ScratchDb& db) {
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Only this database's sessions: other tests wait for their own rows.
    auto rows = db.query(
        "SELECT COUNT(*) FROM information_schema.INNODB_TRX t JOIN "
        "information_schema.PROCESSLIST p ON p.ID=t.trx_mysql_thread_id "
        "WHERE t.trx_state='LOCK WAIT' AND p.DB=" +
        ScratchDb::Quote(db.name()));
    if (!rows.empty() && rows[0][0] && *rows[0][0] != "0") return true;
  }
  return false;
}

}  // namespace support
