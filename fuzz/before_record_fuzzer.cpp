// The before.json reading that the restore and the check trust: the input is
// the file's text. A record that is accepted must hold exactly the fixture's
// links, each once, in ascending id, with the legacy URL taken from the
// fixture definition and an https new URL, and writing those links back as
// the migration does must read to the same links. A refusal's text carries
// no bytes of the file but numbers and fixture public ids.
#include "fixturelinks/backup.hpp"
#include "fixturelinks/constants.hpp"
#include "fixturelinks/fixture_identity.hpp"

#include "platform/json/json.hpp"
#include "platform/url/url.hpp"

#include "fuzz/fuzz_support.hpp"

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using fixturelinks::RecordedLink;
using platform::json::Value;

std::string asMigrationWritesIt(const std::vector<RecordedLink>& links) {
  Value list = Value::Array();
  for (const RecordedLink& l : links) {
    list.push(Value::Object()
                  .add("id", Value::Integer(l.ID))
                  .add("publicId", Value::String(l.PublicID))
                  .add("oldUrl", Value::String(l.LegacyURL))
                  .add("newUrl", Value::String(l.NewURL)));
  }
  auto text = platform::json::Indented(Value::SortedObject({
      {"batch", Value::String(std::string(fixturelinks::Batch))},
      {"bucket", Value::String("sorane-avatars-1250000000")},
      {"objects", Value::Array()},
      {"replacements", std::move(list)},
  }));
  FUZZ_CHECK(text.ok());
  return *text + "\n";
}

// The refusal with every number as N and the public id a repeat names as P,
// so that the texts left are the fixed sentences.
std::string shape(const std::string& message,
                  const std::map<std::string, std::string>& files) {
  static const std::string repeats = " repeats public id ";
  std::string text = message;
  const size_t at = text.find(repeats);
  if (at != std::string::npos) {
    FUZZ_CHECK(files.count(text.substr(at + repeats.size())) == 1);
    text = text.substr(0, at + repeats.size()) + "P";
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (out.empty() || out.back() != 'N') out += 'N';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::map<std::string, std::string> files =
      fixturelinks::AvatarFileByPublicID();
  static fuzz::fixedMessages messages(16);
  FUZZ_CHECK(files.size() == fixturelinks::FixtureProfileCount);

  auto links = fixturelinks::ParseBeforeRecord(fuzz::bytes(data, size));
  if (!links.ok()) {
    FUZZ_CHECK(!links.error().message().empty());
    messages.see(shape(links.error().message(), files));
    return 0;
  }

  FUZZ_CHECK(links->size() == fixturelinks::FixtureProfileCount);
  std::set<std::string> seen;
  for (size_t i = 0; i < links->size(); ++i) {
    const RecordedLink& l = (*links)[i];
    if (i > 0) FUZZ_CHECK((*links)[i - 1].ID < l.ID);
    auto file = files.find(l.PublicID);
    FUZZ_CHECK(file != files.end());
    FUZZ_CHECK(seen.insert(l.PublicID).second);
    FUZZ_CHECK(l.LegacyURL == fixturelinks::LegacyURL(file->second));
    auto u = platform::url::Parse(l.NewURL);
    FUZZ_CHECK(u.ok() && u->scheme == "https" && !u->hasUserinfo &&
               !platform::url::Hostname(*u).empty());
  }

  auto again = fixturelinks::ParseBeforeRecord(asMigrationWritesIt(*links));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->size() == links->size());
  for (size_t i = 0; i < links->size(); ++i) {
    const RecordedLink& a = (*links)[i];
    const RecordedLink& b = (*again)[i];
    FUZZ_CHECK(a.ID == b.ID && a.PublicID == b.PublicID &&
               a.LegacyURL == b.LegacyURL && a.NewURL == b.NewURL);
  }
  return 0;
}
