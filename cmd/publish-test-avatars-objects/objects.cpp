/*
 * Takes each object of the batch through one pass: classify it, publish it if it is private and
 * the run applies, then print its line. publishObjects drives the pass and owns the outcomes;
 * examine fills in the state, and publishOne the action and the facts of the grant. Later steps
 * read only those fields, so line and countOutcomes need no further request. The signal watcher is
 * consulted between steps and decides whether the pass goes on.
 */
#include "cmd/publish-test-avatars-objects/objects.hpp"

#include "fixturelinks/objects.hpp"
#include "fixturelinks/signal_hold.hpp"

#include "platform/crypto/crypto.hpp"

#include <functional>
#include <optional>

namespace publish {
namespace {

constexpr const char* absentCode = "NoSuchKey";
constexpr int refusedStatus = 403;
// The migration's label, so that an operator meets one wording for the grant.
constexpr const char* aclLabel = "test-avatar public-read ACL";

void examine(const objectTools& t, const fixturelinks::StoredObject& o,
             objectOutcome& out) {
  // One byte past the prepared length shows a longer object.
  auto stored = t.storage.getObject(t.ctx, o.Key, o.Data.size() + 1);
  if (!stored.ok()) {
    const platform::error::ServiceRecord* r =
        platform::error::FindServiceRecord(stored.error());
    // Only this code means absent, which does not block. A failure without a service record, or
    // with another code, becomes "unknown" and blocks.
    if (r != nullptr && r->code == absentCode) {
      out.state = "absent";
    } else {
      out.state = "unknown";
      out.error = fixturelinks::CosFailure("lookup", stored.error()).message();
    }
    return;
  }
  // Also when the stored object is longer, or its bytes broke off.
  if (stored->bodyFailed || stored->body != o.Data) {
    // With 1000 prepared bytes the read limit is 1001, so a longer object cannot compare equal. No
    // error text is set here.
    out.state = "different";
    return;
  }
  fixturelinks::PublicCheck pub = fixturelinks::PublicObjectCheck(
      t.ctx, t.anonymous, o.URL, o.Data, o.ContentType);
  if (pub.result.ok()) {
    out.state = "public";
  } else if (pub.status == refusedStatus) {
    // The signed read has already matched the bytes, so a 403 here is about access, not content.
    out.state = "private";
  } else {
    out.state = "unknown";
    out.error = pub.result.error().message();
  }
}

// The grant and the proof after it, which no catchable signal splits: an
// object is never left public without the proof, nor the run's account of it
// unwritten.
void publishOne(const objectTools& t, const fixturelinks::StoredObject& o,
                objectOutcome& out) {
  // Bounded by the two requests' own time limits.
  fixturelinks::ObjectWindow window({t.signals, &t.err}, t.ctx, o.Key,
                                    t.storage.limit() + t.anonymous.limit(),
                                    "its ACL and public check");
  // The window must be open before this request and lasts until the function returns, so it covers
  // the check as well.
  auto granted = t.storage.putObjectAcl(t.ctx, o.Key);
  if (!granted.ok()) {
    out.action = "failed";
    out.error = fixturelinks::CosFailure(aclLabel, granted.error()).message();
    return;
  }
  // Set before the check, so a grant whose check fails is still counted and recorded, with action
  // "failed".
  out.publicReadSet = true;
  out.publishedAt = platform::clock::UtcText(t.wallClock());
  fixturelinks::PublicCheck pub = fixturelinks::PublicObjectCheck(
      t.ctx, t.anonymous, o.URL, o.Data, o.ContentType);
  if (!pub.result.ok()) {
    out.action = "failed";
    out.error = pub.result.error().message();
    return;
  }
  out.action = "published";
}

// What falls past the four returns is "private": publishObjects leaves its loop before printing an
// "unexamined" object.
std::string line(const objectOutcome& o, bool apply) {
  const std::string what = "object " + o.key + ": ";
  if (o.state == "absent") {
    return what + "absent; left alone (the apply creates it)";
  }
  if (o.state == "public") {
    return what + "already public, byte-exact; left alone";
  }
  if (o.state == "different") {
    return what +
           "other bytes than this media set's; left alone, and it blocks";
  }
  if (o.state == "unknown") {
    return what + "not determinable (" + o.error +
           "); left alone, and it blocks";
  }
  const std::string found =
      what + "private: byte-exact, its public URL answers HTTP 403; ";
  if (!apply) return found + "would publish";
  if (o.action == "published") {
    return found + "published: its public URL now serves exactly these bytes";
  }
  if (o.publicReadSet) {
    return found + "public read granted, but the check after it failed (" +
           o.error + "); it blocks";
  }
  return found + "publishing failed (" + o.error +
         "); left private, and it blocks";
}

}  // namespace

// The counts overlap, and the state stays "private" after publishing. A verified object adds one
// to toPublish, granted and published; one whose check failed adds one to toPublish, granted and
// blocking.
tally countOutcomes(const std::vector<objectOutcome>& objects) {
  tally t;
  for (const objectOutcome& o : objects) {
    if (o.state == "private") ++t.toPublish;
    if (o.publicReadSet) ++t.granted;
    if (o.action == "published") ++t.published;
    if (o.blocks()) ++t.blocking;
  }
  return t;
}

// A signal that is only held counts too, so one that arrives during a grant still stops the pass.
// Without a watcher the answer is 0.
int interruptedBy(platform::process::SignalWatcher* signals) {
  if (signals == nullptr) return 0;
  if (int sig = signals->interruptedBy(); sig != 0) return sig;
  return signals->heldSignal();
}

std::vector<objectOutcome> publishObjects(
    const objectTools& t, const std::vector<fixturelinks::Asset>& assets,
    bool apply) {
  std::vector<std::reference_wrapper<const fixturelinks::StoredObject>> batch;
  std::vector<objectOutcome> out;
  for (const fixturelinks::Asset& a : assets) {
    for (const fixturelinks::StoredObject& o : a.Objects()) batch.push_back(o);
  }
  // Every object gets its entry before the first request, in batch order, so out[i] belongs to
  // batch[i] and an interrupted pass still returns the full list.
  for (const fixturelinks::StoredObject& o : batch) {
    objectOutcome r;
    r.key = o.Key;
    r.url = o.URL;
    r.sha256 = platform::crypto::Hex(platform::crypto::Sha256(o.Data));
    r.state = "unexamined";
    out.push_back(std::move(r));
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (interruptedBy(t.signals) != 0) break;
    objectOutcome& r = out[i];
    examine(t, batch[i], r);
    // What an interrupt cut short says nothing about the object.
    if (interruptedBy(t.signals) != 0) {
      // A lookup cut short may have left "unknown", which blocks() counts. "unexamined" does not
      // block, so a blocking count of 0 does not prove that the whole batch was examined.
      r.state = "unexamined";
      r.error.clear();
      break;
    }
    if (r.state == "private") {
      if (apply) {
        publishOne(t, batch[i], r);
      } else {
        r.action = "publish";
      }
    }
    (void)t.err.write(line(r, apply) + "\n");
  }
  return out;
}

}  // namespace publish
