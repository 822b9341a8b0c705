#pragma once

#include "fixturelinks/assets.hpp"

#include "platform/clock/clock.hpp"
#include "platform/cos/client.hpp"
#include "platform/http/client.hpp"
#include "platform/io/output.hpp"
#include "platform/process/signals.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace publish {

// One of the batch's 20 objects, as the run found it and what it did.
struct objectOutcome {
  std::string key;
  std::string url;
  std::string sha256;  // of the prepared bytes
  // "absent", "public", "private" (byte-exact, refused publicly with 403),
  // "different" (other bytes), "unknown" (the error), or "unexamined" (the
  // run was interrupted first).
  std::string state;
  // "publish" (a dry run's), "published" (granted and verified), "failed"
  // (the grant or the check after it failed), or "none".
  std::string action = "none";
  std::string error;           // when unknown or failed
  bool publicReadSet = false;  // the grant was confirmed by the service
  std::string publishedAt;     // when, in UTC, once granted
  bool blocks() const {
    return state == "different" || state == "unknown" || action == "failed";
  }
};

// How many objects of a pass were found private, were granted public read,
// were published and verified, and block.
struct tally {
  int64_t toPublish = 0, granted = 0, published = 0, blocking = 0;
};
tally countOutcomes(const std::vector<objectOutcome>& objects);

// What the objects stage works with.
struct objectTools {
  platform::clock::Context& ctx;
  platform::cos::Client& storage;     // signed, through the allow-list
  platform::http::Client& anonymous;  // the public URLs, likewise
  platform::io::Output& err;
  platform::process::SignalWatcher* signals;  // null in-process
  std::function<std::chrono::system_clock::time_point()> wallClock;
};

// The 20 objects of the assets (each image, then its thumbnail) in order,
// each examined with a signed GET and an anonymous GET of its public URL,
// one line on err each. With apply, a private object is published at once:
// public read granted and its public URL proven to serve exactly the
// prepared bytes, with catchable signals held from the grant to the end of
// that proof (one line answers each at once). Nothing else is ever asked of
// the object store. An interrupt ends the pass after the object in hand;
// the objects not reached stay "unexamined".
std::vector<objectOutcome> publishObjects(
    const objectTools& t, const std::vector<fixturelinks::Asset>& assets,
    bool apply);

// The signal that ended the run early, or 0.
int interruptedBy(platform::process::SignalWatcher* signals);

}  // namespace publish
