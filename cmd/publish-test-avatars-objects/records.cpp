/*
 * Turns the outcomes of a pass into two JSON documents: a record file in the backup directory,
 * holding only the granted objects, and a report on the output stream, holding all of them. Both
 * read finished outcomes and change nothing in them, so they belong after publishObjects and, for
 * the report, countOutcomes.
 */
#include "cmd/publish-test-avatars-objects/records.hpp"

#include "fixturelinks/records.hpp"

#include "platform/json/json.hpp"

namespace publish {

using platform::json::Value;

platform::error::Result<void> writePublishedRecord(
    const platform::common::Fd& dir, const std::string& path,
    const std::string& bucket, const std::vector<objectOutcome>& objects) {
  Value list = Value::Array();
  for (const objectOutcome& o : objects) {
    // Selects by the grant, not by success: an object whose check failed is listed with "verified"
    // false. With no grants the list is empty and the file is still written, so skipping it is up
    // to the caller.
    if (!o.publicReadSet) continue;
    list.push(Value::Object({
        {"key", Value::String(o.key)},
        {"url", Value::String(o.url)},
        {"sha256", Value::String(o.sha256)},
        {"publishedAt", Value::String(o.publishedAt)},
        {"verified", Value::Bool(o.action == "published")},
    }));
  }
  return fixturelinks::WriteJSON(
      dir, path,
      Value::SortedObject({{"batch", fixturelinks::BatchValue()},
                           {"bucket", Value::String(bucket)},
                           {"objects", std::move(list)}}));
}

platform::error::Result<void> writeReport(
    platform::io::Output& out, const reportValues& v,
    const std::vector<objectOutcome>& objects, const tally& t) {
  Value list = Value::Array();
  for (const objectOutcome& o : objects) {
    Value item = Value::Object({
        {"key", Value::String(o.key)},
        {"url", Value::String(o.url)},
        {"sha256", Value::String(o.sha256)},
        {"state", Value::String(o.state)},
        {"action", Value::String(o.action)},
        {"publicReadSet", Value::Bool(o.publicReadSet)},
    });
    if (!o.error.empty()) item.add("error", Value::String(o.error));
    list.push(std::move(item));
  }
  // "private" counts objects as they were found, so one private object published by this run gives
  // private 1, published 1, blocking 0.
  std::vector<platform::json::Member> m{
      {"apply", Value::Bool(v.apply)},
      {"batch", fixturelinks::BatchValue()},
      {"blocking", Value::Integer(t.blocking)},
      {"bucket", Value::String(v.bucket)},
      {"objects", std::move(list)},
      {"private", Value::Integer(t.toPublish)},
      {"published", Value::Integer(t.published)},
  };
  // A dry run's report lacks these two keys altogether.
  if (v.apply) {
    m.push_back({"backup", Value::String(v.backup)});
    m.push_back({"record", Value::String(v.record)});
  }
  return fixturelinks::WriteReport(out, Value::SortedObject(std::move(m)));
}

}  // namespace publish
