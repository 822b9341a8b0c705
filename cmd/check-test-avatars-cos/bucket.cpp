/*
 * Compares each prepared object with what the bucket holds under its key and with what its public
 * URL serves, and measures how far this host's clock is from the object store's. For each object,
 * inspect makes at most one signed lookup and one anonymous GET and records the outcome as facts;
 * objectState reduces the facts to a state and line puts that into words. The gate is asked before
 * each read, so that a host already found silent is not asked again. clockSkew sends nothing
 * itself: it needs a Date the gate took from an earlier answer of the bucket host.
 */
#include "cmd/check-test-avatars-cos/bucket.hpp"

#include "cmd/check-test-avatars-cos/decide.hpp"

#include "fixturelinks/objects.hpp"

#include "platform/cos/signing_transport.hpp"

#include <map>
#include <string>

namespace check {
namespace {

// Only this code counts as proof that the object is not there. Any other service code,
// AccessDenied for one, becomes Lookup::refused, which leaves open whether the object exists.
constexpr const char* absentCode = "NoSuchKey";
// The service's code is a short word; anything longer is cut.
constexpr size_t codeLimit = 40;

PublicAnswer answerOf(
    const platform::error::Result<platform::http::Response>& r,
    const std::string& data, const std::string& contentType) {
  if (!r.ok()) return PublicAnswer::noAnswer;
  const int s = r->status;
  if (s == 200) {
    // A prefix match, so parameters after the type, as in "image/png; charset=x", still pass. A
    // header shorter than the expected type compares unequal and does not throw.
    const bool typed =
        r->header("Content-Type").compare(0, contentType.size(), contentType) ==
        0;
    // A body that broke off is never exact, even when the bytes received equal data. Right bytes
    // under the wrong type also give otherBytes, for instance a PNG served as image/jpeg.
    return !r->bodyFailed && r->body == data && typed
               ? PublicAnswer::exact
               : PublicAnswer::otherBytes;
  }
  if (s == 403) return PublicAnswer::refused;
  if (s == 404) return PublicAnswer::missing;
  if (s >= 300 && s < 400) return PublicAnswer::redirect;
  return PublicAnswer::otherStatus;
}

std::string line(const objectFacts& o, ObjectState st) {
  const std::string what = "object " + o.name + ": ";
  const std::string status = std::to_string(o.publicStatus);
  switch (st) {
    case ObjectState::absent:
      return what + "absent (public URL " + status + ")";
    case ObjectState::published:
      return what + "public, byte-exact";
    case ObjectState::hidden:
      return what + "private (public URL 403)";
    // Both states share their wording, because word(o.lookup) supplies the difference: "absent,
    // yet public URL answers 302" against "exact, yet public URL answers 500". The two cases
    // without a response come first, since they have no status to print.
    case ObjectState::absentServed:
    case ObjectState::servedOther:
      if (o.answer == PublicAnswer::noAnswer) {
        return what + std::string(word(o.lookup)) +
               ", public URL gave no answer";
      }
      if (o.answer == PublicAnswer::notAsked) {
        return what + std::string(word(o.lookup)) +
               ", public URL not asked (host silent)";
      }
      return what + std::string(word(o.lookup)) + ", yet public URL answers " +
             status +
             (o.answer == PublicAnswer::otherBytes ? " (other bytes)" : "");
    case ObjectState::different:
      return what + "other bytes than this media set's";
    case ObjectState::refused:
      return what + "lookup refused: " + o.code;
    case ObjectState::unknown:
      return what + (o.lookup == Lookup::notAsked
                         ? "lookup not asked (bucket host silent)"
                         : "lookup got no answer");
  }
  return what;
}

objectFacts inspect(platform::clock::Context& ctx,
                    platform::cos::Client& storage,
                    const std::string& bucketUrl,
                    platform::http::Client& anonymous,
                    const watchedTransport& gate,
                    const fixturelinks::StoredObject& object) {
  const std::string& data = object.Data;
  const std::string& url = object.URL;
  objectFacts o;
  o.key = object.Key;
  o.name = object.Name;
  o.url = url;
  // When the bucket host is silent the lookup keeps its initial value, notAsked, which line words
  // differently from a lookup that was sent and got no answer.
  if (!gate.silent(bucketUrl)) {
    // One byte past the prepared length shows a longer object.
    auto stored = storage.getObject(ctx, object.Key, data.size() + 1);
    if (stored.ok()) {
      o.lookup = !stored->bodyFailed && stored->body == data
                     ? Lookup::exact
                     : Lookup::otherBytes;
    } else if (const platform::error::ServiceRecord* r =
                   platform::error::FindServiceRecord(stored.error())) {
      // The raw code is compared; only the copy kept for printing is cut to codeLimit.
      o.lookup = r->code == absentCode ? Lookup::absent : Lookup::refused;
      o.code = platform::error::Printable(r->code, codeLimit);
      o.failure = fixturelinks::CosFailure("lookup", stored.error()).message();
    } else {
      // An error without a service record, such as silence or a proxy's HTML page with status 502,
      // says nothing about the object, so it is neither absent nor refused.
      o.lookup = Lookup::noAnswer;
      o.failure = fixturelinks::CosFailure("lookup", stored.error()).message();
    }
  }
  // The public URL is asked whatever the lookup gave, as its host can answer while the bucket's
  // does not. The limit is again one byte past data, so a longer body cannot pass as exact.
  if (!gate.silent(url)) {
    auto res = anonymous.get(ctx, url, data.size() + 1);
    if (res.ok()) o.publicStatus = res->status;
    o.answer = answerOf(res, data, object.ContentType);
  }
  return o;
}

}  // namespace

std::vector<objectFacts> inspectObjects(
    platform::clock::Context& ctx, platform::cos::Client& storage,
    const std::string& bucketUrl, platform::http::Client& anonymous,
    const watchedTransport& gate,
    const std::vector<fixturelinks::Asset>& assets, findings& f) {
  f.note("objects: asking the bucket and the public base for " +
         std::to_string(fixturelinks::ObjectCount(assets.size())) +
         " objects (up to " + std::to_string(anonymous.limit().count() / 1000) +
         " s a host)");
  std::vector<objectFacts> out;
  for (const fixturelinks::Asset& a : assets) {
    for (const fixturelinks::StoredObject& o : a.Objects()) {
      out.push_back(inspect(ctx, storage, bucketUrl, anonymous, gate, o));
    }
  }
  // Ordered by the value of ObjectState, so the summary lists states in a fixed order and leaves
  // out those that no object has.
  std::map<ObjectState, int> counts;
  for (const objectFacts& o : out) {
    const ObjectState st = objectState(o);
    ++counts[st];
    f.note(line(o, st));
  }
  std::string summary;
  for (const auto& [st, n] : counts) {
    summary += (summary.empty() ? "" : ", ") + std::to_string(n) + " " +
               std::string(word(st));
  }
  f.note(std::to_string(out.size()) + " objects: " + summary);
  return out;
}

std::optional<int64_t> clockSkew(const watchedTransport& gate,
                                 const std::string& bucketUrl, findings& f) {
  auto date = gate.dateOf(bucketUrl);
  // The result is empty rather than 0, so that a caller can tell clocks that were not compared
  // from clocks that agree.
  if (!date) {
    f.note("clock: the object store sent no Date; the clock is not compared");
    return std::nullopt;
  }
  // Negative when this host is behind: 1000 here against 2200 at the store gives -1200, which is
  // 20 minutes behind.
  const int64_t skew = platform::cos::SystemUnixNow() - *date;
  f.note("clock: this host's clock is " + std::to_string(skew) +
         " s off the object store's");
  return skew;
}

}  // namespace check
