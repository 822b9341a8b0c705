/*
 * Turns the gathered facts and the decision drawn from them into two outputs: closing lines of
 * plain text for a person and one JSON document for a program. Small builders each render one part
 * of the facts as a JSON value, and writeReport joins them under the top-level keys. Nothing is
 * judged here: states and verdict come from the decision, whose objects and runs are matched to
 * the facts by index. The caller prints the verdict first and writes the report after it.
 */
#include "cmd/check-test-avatars-cos/report.hpp"

#include "fixturelinks/constants.hpp"
#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

#include <vector>

namespace check {
namespace {

using platform::json::Member;
using platform::json::Value;

// Copies the view into a string of its own, so the JSON value does not depend on the viewed text.
Value text(std::string_view w) { return Value::String(std::string(w)); }

Value ids(const std::vector<int64_t>& list) {
  Value out = Value::Array();
  for (int64_t id : list) out.push(Value::Integer(id));
  return out;
}

Value names(const std::vector<std::string>& list) {
  Value out = Value::Array();
  for (const std::string& n : list) out.push(Value::String(n));
  return out;
}

// Keeps "could not be seen" apart from "none exist": an absent list gives visible false with empty
// names, an empty list gives visible true with the same empty names.
Value visible(const std::optional<std::vector<std::string>>& list) {
  return Value::SortedObject({
      {"names", list ? names(*list) : Value::Array()},
      {"visible", Value::Bool(list.has_value())},
  });
}

// The tables become an object keyed by table name rather than an array, so a reader looks up a
// table's engine and state by its name.
Value databaseValue(const databaseFacts& d) {
  std::vector<Member> tables;
  for (const tableFacts& t : d.tables) {
    tables.push_back({t.name, Value::SortedObject({
                                  {"engine", Value::String(t.engineName)},
                                  {"state", text(word(t.engine))},
                              })});
  }
  std::vector<Member> m{
      {"checks", visible(d.checks)},
      {"column", Value::SortedObject({
                     {"characterSet", Value::String(d.charset)},
                     {"characters", Value::Integer(d.columnChars)},
                     {"known", Value::Bool(d.columnKnown)},
                     {"type", Value::String(d.columnType)},
                 })},
      {"grants", text(word(d.grants))},
      {"login", text(word(d.login))},
      {"missingGrants", names(d.missingGrants)},
      {"rowsChanged", Value::Bool(d.rowsChanged)},
      {"sqlModeStrict", Value::Bool(d.strict)},
      {"tables", Value::SortedObject(std::move(tables))},
      {"triggers", visible(d.triggers)},
      {"version", Value::String(d.version)},
  };
  // Zero stands for no error, and the key is then left out. Optional members can be pushed at the
  // end in this way because SortedObject puts the keys in order.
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

// Without a storage configuration only ok=false and the error text are written. That text is
// filled in when loading the configuration fails; after a failed login the settings are not read
// at all, so the reason is then found in the database part, under login.
Value settingsValue(const facts& s) {
  if (!s.storage) {
    return Value::SortedObject({{"ok", Value::Bool(false)},
                                {"error", Value::String(s.settingsError)}});
  }
  // The configuration also holds the secret id and key that sign the requests, so members are
  // picked one by one here; writing out the whole configuration would put them in the report.
  std::vector<Member> m{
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
        {"legacy", text(word(m.legacy))},
        {"legacyStatus", Value::Integer(m.legacyStatus)},
        {"sha256", Value::String(m.sha256)},
        {"thumbnailSha256", Value::String(m.thumbnailSha256)},
    }));
  }
  return out;
}

// Entry i of the decision belongs to object i of the facts, so both lists must keep the same order
// and length; at() throws if the decision has fewer entries. The list is empty when no assets were
// prepared, since the objects are then not inspected.
Value objectsValue(const facts& s, const decision& d) {
  Value out = Value::Array();
  for (size_t i = 0; i < s.objects.size(); ++i) {
    const objectFacts& o = s.objects[i];
    std::vector<Member> m{
        {"key", Value::String(o.key)},
        {"lookup", text(word(o.lookup))},
        {"public", text(word(o.answer))},
        {"publicStatus", Value::Integer(o.publicStatus)},
        {"state", text(word(d.objects.at(i)))},
        {"url", Value::String(o.url)},
    };
    if (!o.failure.empty()) m.push_back({"error", Value::String(o.failure)});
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

// The error key is present only when there is text for it, so a reader must take the outcome from
// state and not from a missing error.
Value recordValue(const recordFacts& r) {
  std::vector<Member> m{{"state", text(word(r.state))}};
  if (!r.error.empty()) m.push_back({"error", Value::String(r.error)});
  return Value::SortedObject(std::move(m));
}

// Pairs each run with its state by index, as objectsValue does for objects; the three records of a
// run share one shape through recordValue.
Value runsValue(const facts& s, const decision& d) {
  Value out = Value::Array();
  for (size_t i = 0; i < s.runs.size(); ++i) {
    const runFacts& r = s.runs[i];
    out.push(Value::SortedObject({
        {"ageSeconds", Value::Integer(r.ageSeconds)},
        {"atNew", Value::Integer(r.atNew)},
        {"atOld", Value::Integer(r.atOld)},
        {"before", recordValue(r.before)},
        {"dir", Value::String(r.dir)},
        {"planned", Value::Integer(r.planned)},
        {"restored", recordValue(r.restored)},
        {"result", recordValue(r.result)},
        {"state", text(word(d.runs.at(i)))},
        {"uploaded", Value::Bool(r.uploaded)},
    }));
  }
  return out;
}

Value reasonsValue(const decision& d) {
  Value out = Value::Array();
  for (const reason& r : d.reasons) {
    out.push(Value::SortedObject({
        {"follows", names(r.follows)},
        {"next", Value::String(r.next)},
        {"text", Value::String(r.text)},
    }));
  }
  return out;
}

// The two suffixes are tested independently, so a directory named by both changeDir and undoDir
// gets both. An empty changeDir or undoDir means that no run is meant.
std::string runLine(const runFacts& r, Run st, const decision& d) {
  std::string line = "run " + r.dir + ": " + std::string(word(st));
  if (r.dir == d.changeDir) line += " (the links hold its change)";
  if (r.dir == d.undoDir) line += " (the links hold its undo)";
  return line;
}

}  // namespace

// With toCreate 20, toSwitch 10 and one caveat "X", a ready verdict reads "verdict: ready to
// migrate (20 objects to create, 10 links to switch); X".
std::string verdictLine(const decision& d) {
  std::string text = "verdict: ";
  switch (d.verdict) {
    case Verdict::ready:
      text += "ready to migrate (" + std::to_string(d.toCreate) +
              " objects to create, " + std::to_string(d.toSwitch) +
              " links to switch)";
      break;
    case Verdict::migrated:
      text += "migrated and verified";
      break;
    case Verdict::restored:
      text += "restored";
      break;
    case Verdict::blocked:
      text += "blocked";
      break;
  }
  // A blocked verdict goes without its caveats here, as the reasons printed below it matter more;
  // the JSON report lists them whatever the verdict.
  if (d.verdict != Verdict::blocked) {
    for (const std::string& c : d.caveats) text += "; " + c;
  }
  return text;
}

// The text is built whole and handed over in a single write. The result of that write is dropped
// on purpose: a failure to print must not keep the caller from writing the report, whose own write
// error does count.
void printVerdict(platform::io::Output& err, const facts& s,
                  const decision& d) {
  std::string text;
  for (size_t i = 0; i < s.runs.size(); ++i) {
    text += runLine(s.runs[i], d.runs.at(i), d) + "\n";
  }
  text += verdictLine(d) + "\n";
  for (const reason& r : d.reasons) {
    text += "blocked: " + r.text + "; next: " + r.next + "\n";
    for (const std::string& f : r.follows) {
      text += "  (follows from it: " + f + ")\n";
    }
  }
  (void)err.write(text);
}

platform::error::Result<void> writeReport(platform::io::Output& out,
                                          const facts& s, const decision& d) {
  std::vector<Member> m{
      {"backupRoot", Value::SortedObject({
                         {"freeBytes", Value::Integer(s.backupRoot.freeBytes)},
                         {"state", text(word(s.backupRoot.state))},
                     })},
      {"batch", fixturelinks::BatchValue()},
      {"bucket", Value::String(s.bucket)},
      {"caveats", names(d.caveats)},
      {"database", databaseValue(s.database)},
      {"media", mediaValue(s.media)},
      {"objects", objectsValue(s, d)},
      {"reasons", reasonsValue(d)},
      {"runs", runsValue(s, d)},
      {"settings", settingsValue(s)},
      {"toCreate", Value::Integer(d.toCreate)},
      {"toSwitch", Value::Integer(d.toSwitch)},
      {"verdict", text(word(d.verdict))},
  };
  // Links are counted only when the assets were prepared and the rows were read. Otherwise the key
  // is missing, which tells "not counted" apart from a count of zero.
  if (s.links) m.push_back({"links", linksValue(*s.links)});
  if (s.skewSeconds) {
    m.push_back({"clockSkewSeconds", Value::Integer(*s.skewSeconds)});
  }
  // An empty name means that the links match no run's change, and the key is then left out instead
  // of being written as an empty string.
  if (!d.changeDir.empty()) {
    m.push_back({"changeDir", Value::String(d.changeDir)});
  }
  if (!d.undoDir.empty()) m.push_back({"undoDir", Value::String(d.undoDir)});
  if (s.holder) {
    m.push_back(
        {"runInProgress",
         Value::SortedObject({{"pid", Value::Integer(s.holder->pid)},
                              {"since", Value::String(s.holder->since)}})});
  }
  return fixturelinks::WriteReport(out, Value::SortedObject(std::move(m)));
}

}  // namespace check
