#pragma once

#include "platform/clock/clock.hpp"
#include "platform/error/error.hpp"
#include "platform/http/transport.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace check {

// The transport every request of the check goes through. A host that gave
// no answer is not asked again in this run, so that a silent host costs one
// time limit and not one for each of its URLs; the first Date header each
// host sends is kept, to compare this host's clock with the object store's.
class watchedTransport final : public platform::http::Transport {
 public:
  explicit watchedTransport(platform::http::Transport& inner) : inner_(inner) {}
  platform::error::Result<platform::http::Response> send(
      platform::clock::Context& ctx, const platform::http::Request& req,
      const platform::http::Limits& limits) override;
  // Whether the host of url gave no answer earlier in this run.
  bool silent(const std::string& url) const;
  // The first Date header the host of url sent, as Unix seconds.
  std::optional<int64_t> dateOf(const std::string& url) const;

 private:
  platform::http::Transport& inner_;
  std::set<std::string> silent_;
  std::map<std::string, int64_t> dates_;
};

}  // namespace check
