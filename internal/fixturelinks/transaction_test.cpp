#include "fixturelinks/transaction.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/manual_clock.hpp"

namespace fixturelinks {
namespace {

using namespace std::chrono_literals;
using platform::Error;
using platform::Result;
namespace mysql = platform::mysql;

// One row's link, as a locking read returns it.
class oneLink final : public mysql::Rows {
 public:
  explicit oneLink(std::optional<std::string> url) : url_(std::move(url)) {}
  bool next() override { return url_.has_value() && !read_++; }
  Result<std::string> text(int) override { return *url_; }
  Result<int64_t> int64(int) override { return Error("not used"); }
  Result<void> err() override { return platform::Ok(); }
  void close() override {}

 private:
  std::optional<std::string> url_;
  int read_ = 0;
};

// A table of links by user id behind a transaction that applies updates as
// the server would, with a hook that may rewrite what an update stores and
// scripted failures.
struct table {
  std::map<int64_t, std::string> links;
  std::function<std::string(int64_t, std::string)> trigger;
  std::optional<int64_t> failUpdateOf;
  bool failBegin = false;
  bool failCommit = false;
  std::vector<std::string> log;
  bool committed = false;
};

class fakeTransaction final : public mysql::Transaction {
 public:
  explicit fakeTransaction(table& t) : t_(t), pending_(t.links) {}
  Result<std::unique_ptr<mysql::Rows>> query(
      platform::Context&, std::string_view sql,
      const std::vector<mysql::Value>& params) override {
    EXPECT_NE(sql.find("FOR UPDATE"), std::string_view::npos);
    const int64_t id = std::get<int64_t>(params[0]);
    t_.log.push_back("lock " + std::to_string(id));
    auto it = pending_.find(id);
    return std::unique_ptr<mysql::Rows>(std::make_unique<oneLink>(
        it == pending_.end() ? std::nullopt
                             : std::optional<std::string>(it->second)));
  }
  Result<int64_t> exec(platform::Context&, std::string_view,
                       const std::vector<mysql::Value>& params) override {
    const auto& to = std::get<std::string>(params[0]);
    const int64_t id = std::get<int64_t>(params[1]);
    const auto& from = std::get<std::string>(params[2]);
    t_.log.push_back("update " + std::to_string(id));
    if (t_.failUpdateOf == id) return Error("sql: lock wait timeout");
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second != from) return int64_t{0};
    std::string stored = t_.trigger ? t_.trigger(id, to) : to;
    if (stored == it->second) return int64_t{0};
    it->second = stored;
    return int64_t{1};
  }
  Result<void> commit() override {
    t_.log.push_back("commit");
    if (t_.failCommit) return Error("sql: connection lost");
    t_.links = pending_;
    t_.committed = true;
    return platform::Ok();
  }
  void rollback() override {}

 private:
  table& t_;
  std::map<int64_t, std::string> pending_;
};

class fakeDatabase final : public mysql::Database {
 public:
  explicit fakeDatabase(table& t) : t_(t) {}
  Result<std::unique_ptr<mysql::Rows>> query(
      platform::Context&, std::string_view,
      const std::vector<mysql::Value>&) override {
    return Error("not used");
  }
  Result<int64_t> exec(platform::Context&, std::string_view,
                       const std::vector<mysql::Value>&) override {
    return Error("not used");
  }
  Result<std::unique_ptr<mysql::Transaction>> begin(
      platform::Context&) override {
    if (t_.failBegin)
      return Error("sql: cannot begin transaction (error 2013)");
    return std::unique_ptr<mysql::Transaction>(
        std::make_unique<fakeTransaction>(t_));
  }
  void close() override {}

 private:
  table& t_;
};

const TransactionMessages messages{
    .beginFailed = "begin",
    .changed = "changed",
    .updateFailed = "update",
    .countMismatch = "count",
    .notHeld = "held",
    .rereadFailed = "reread",
    .commitUncertain = "uncertain",
};

// Users 1 to 3 at "a1".."a3"; user 2 is already where it must end.
std::vector<LinkChange> plan() {
  return {{1, "P1", "a1", "b1"}, {2, "P2", "b2", "b2"}, {3, "P3", "a3", "b3"}};
}
table threeRows() {
  table t;
  t.links = {{1, "a1"}, {2, "b2"}, {3, "a3"}};
  return t;
}

TEST(SwitchLinks, LocksAllThenUpdatesThenReadsAgainThenCommits) {
  table t = threeRows();
  fakeDatabase db(t);
  fakes::ManualClock clock;
  platform::Context ctx(clock, 60s);
  auto n = SwitchLinks(ctx, db, plan(), messages,
                       [&] { t.log.push_back("window"); });
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(n.value(), 2);
  EXPECT_EQ(t.log, (std::vector<std::string>{
                       "lock 1", "lock 2", "lock 3", "update 1", "update 3",
                       "lock 1", "lock 2", "lock 3", "window", "commit"}));
  EXPECT_EQ(t.links,
            (std::map<int64_t, std::string>{{1, "b1"}, {2, "b2"}, {3, "b3"}}));

  // Without a message for it, the second read is left out.
  table u = threeRows();
  fakeDatabase db2(u);
  TransactionMessages noReread = messages;
  noReread.notHeld.clear();
  ASSERT_TRUE(SwitchLinks(ctx, db2, plan(), noReread, nullptr).ok());
  EXPECT_EQ(u.log,
            (std::vector<std::string>{"lock 1", "lock 2", "lock 3", "update 1",
                                      "update 3", "commit"}));
}

TEST(SwitchLinks, EveryFailureBeforeTheCommitChangesNothing) {
  const struct {
    const char* name;
    std::function<void(table&)> setUp;
    std::string error;
    bool committed;
  } cases[] = {
      {"begin refused", [](table& t) { t.failBegin = true; }, "begin", false},
      {"row changed since the plan", [](table& t) { t.links[3] = "mine"; },
       "changed", false},
      {"row gone", [](table& t) { t.links.erase(2); }, "changed", false},
      {"update refused", [](table& t) { t.failUpdateOf = 3; }, "update", false},
      {"update kept by a trigger",
       [](table& t) {
         t.trigger = [](int64_t id, std::string to) {
           return id == 3 ? std::string("a3") : to;
         };
       },
       "count", false},
      {"update rewritten by a trigger",
       [](table& t) {
         t.trigger = [](int64_t id, std::string to) {
           return id == 1 ? std::string("other") : to;
         };
       },
       "held", false},
      {"commit lost", [](table& t) { t.failCommit = true; }, "uncertain",
       false},
  };
  fakes::ManualClock clock;
  platform::Context ctx(clock, 60s);
  for (const auto& c : cases) {
    table t = threeRows();
    c.setUp(t);
    const auto before = t.links;
    fakeDatabase db(t);
    auto n = SwitchLinks(ctx, db, plan(), messages, nullptr);
    ASSERT_FALSE(n.ok()) << c.name;
    EXPECT_EQ(n.error().message(), c.error) << c.name;
    EXPECT_EQ(t.committed, c.committed) << c.name;
    EXPECT_EQ(t.links, before) << c.name;
  }

  // With no message of its own, begin's error is passed up unchanged.
  table t = threeRows();
  t.failBegin = true;
  fakeDatabase db(t);
  TransactionMessages passUp = messages;
  passUp.beginFailed.clear();
  auto n = SwitchLinks(ctx, db, plan(), passUp, nullptr);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message(), "sql: cannot begin transaction (error 2013)");
}

}  // namespace
}  // namespace fixturelinks
