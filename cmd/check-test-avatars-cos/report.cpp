#include "cmd/check-test-avatars-cos/report.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

#include <vector>

namespace check {
namespace {

using platform::json::Value;

Value ids(const std::vector<int64_t>& list) {
  Value out = Value::Array();
  for (int64_t id : list) out.push(Value::Integer(id));
  return out;
}

Value databaseValue(const databaseFacts& d) {
  std::vector<platform::json::Member> tables;
  for (const auto& [table, engine] : d.engines) {
    tables.push_back({table, Value::String(engine)});
  }
  Value engines = Value::SortedObject(std::move(tables));
  std::vector<platform::json::Member> m{
      {"engines", std::move(engines)},
      {"login", Value::String(d.login)},
      {"privileges", Value::String(d.privileges)},
      {"version", Value::String(d.version)},
  };
  if (d.errorNumber != 0) {
    m.push_back({"error", Value::Integer(d.errorNumber)});
  }
  if (!d.loginPath.empty()) {
    m.push_back({"loginPath", Value::String(d.loginPath)});
  }
  if (!d.loginRefusal.empty()) {
    m.push_back({"loginRefusal", Value::String(d.loginRefusal)});
  }
  return Value::SortedObject(std::move(m));
}

Value settingsValue(const facts& s) {
  if (!s.storage) {
    return Value::SortedObject({{"ok", Value::Bool(false)},
                                {"error", Value::String(s.settingsError)}});
  }
  std::vector<platform::json::Member> m{
      {"ok", Value::Bool(true)},
      {"endpoint", Value::String(platform::url::String(s.storage->endpoint))},
      {"objectPrefix",
       Value::String(s.storage->config.get(fixturelinks::KeyObjectPrefix))},
  };
  // The public base is shown only once the asset stage has found it a plain
  // HTTPS URL, which can hold no credential.
  if (s.assets) {
    m.push_back({"publicBase", Value::String(s.storage->config.get(
                                   fixturelinks::KeyPublicBaseUrl))});
  }
  return Value::SortedObject(std::move(m));
}

Value mediaValue(const std::vector<mediaFacts>& media) {
  Value out = Value::Array();
  for (const mediaFacts& m : media) {
    out.push(Value::SortedObject({
        {"file", Value::String(m.file)},
        {"legacy", Value::String(m.legacy)},
        {"legacyStatus", Value::Integer(m.legacyStatus)},
        {"sha256", Value::String(m.sha256)},
        {"thumbnailSha256", Value::String(m.thumbnailSha256)},
    }));
  }
  return out;
}

Value objectsValue(const std::vector<objectFacts>& objects) {
  Value out = Value::Array();
  for (const objectFacts& o : objects) {
    std::vector<platform::json::Member> m{
        {"key", Value::String(o.key)},
        {"publicStatus", Value::Integer(o.publicStatus)},
        {"state", Value::String(o.state)},
        {"url", Value::String(o.url)},
    };
    if (!o.error.empty()) m.push_back({"error", Value::String(o.error)});
    out.push(Value::SortedObject(std::move(m)));
  }
  return out;
}

Value linksValue(const linkFacts& l) {
  return Value::SortedObject({
      {"legacy", Value::Integer(l.legacy)},
      {"new", Value::Integer(l.fresh)},
      {"other", ids(l.other)},
      {"users", Value::Integer(l.users)},
  });
}

Value backupValue(const backupFacts& b) {
  std::vector<platform::json::Member> m{
      {"before", Value::String(b.before)},
      {"dir", Value::String(b.dir)},
      {"inDatabase", Value::Integer(b.inDatabase)},
      {"notInDatabase", ids(b.notInDatabase)},
      {"planned", Value::Integer(b.planned)},
      {"restoredJson", Value::Bool(b.restoredJson)},
      {"resultJson", Value::Bool(b.resultJson)},
  };
  if (!b.error.empty()) m.push_back({"error", Value::String(b.error)});
  return Value::SortedObject(std::move(m));
}

}  // namespace

verdict decide(const facts& s, findings& f) {
  verdict v;
  int64_t absent = 0;
  for (const objectFacts& o : s.objects) absent += o.state == "absent";
  const int64_t all = static_cast<int64_t>(fixturelinks::FixtureProfileCount);
  if (f.reasons().empty() && s.links && s.links->fresh == all && absent > 0) {
    // Links that point at nothing: the state no run of ours leaves behind.
    f.block("links: every link holds its new URL but " +
            std::to_string(absent) + " objects are absent");
  }
  if (!f.reasons().empty() || !s.links) {
    v.name = "blocked";
    return v;
  }
  if (s.links->legacy == all) {
    v.name = s.backup && s.backup->restoredJson ? "restored" : "ready";
    v.toCreate = absent;
    v.toSwitch = s.links->legacy;
  } else {
    v.name = "migrated";
  }
  return v;
}

void printVerdict(platform::io::Output& err, const verdict& v,
                  const findings& f) {
  std::string text;
  if (v.name == "ready") {
    text = "verdict: ready to migrate (" + std::to_string(v.toCreate) +
           " objects to create, " + std::to_string(v.toSwitch) +
           " links to switch)\n";
  } else if (v.name == "migrated") {
    text = "verdict: migrated and verified\n";
  } else if (v.name == "restored") {
    text = "verdict: restored\n";
  } else {
    text = "verdict: blocked\n";
    for (const std::string& r : f.reasons()) text += "blocked: " + r + "\n";
  }
  (void)err.write(text);
}

platform::error::Result<void> writeReport(platform::io::Output& out,
                                          const facts& s, const verdict& v,
                                          const findings& f) {
  Value reasons = Value::Array();
  for (const std::string& r : f.reasons()) reasons.push(Value::String(r));
  std::vector<platform::json::Member> m{
      {"batch", fixturelinks::BatchValue()},
      {"bucket", Value::String(s.bucket)},
      {"database", databaseValue(s.database)},
      {"media", mediaValue(s.media)},
      {"objects", objectsValue(s.objects)},
      {"reasons", std::move(reasons)},
      {"settings", settingsValue(s)},
      {"toCreate", Value::Integer(v.toCreate)},
      {"toSwitch", Value::Integer(v.toSwitch)},
      {"verdict", Value::String(v.name)},
  };
  if (s.links) m.push_back({"links", linksValue(*s.links)});
  if (s.backup) m.push_back({"backup", backupValue(*s.backup)});
  return fixturelinks::WriteReport(out, Value::SortedObject(std::move(m)));
}

}  // namespace check
