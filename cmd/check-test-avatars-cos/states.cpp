/*
 * Gives the states of the check their wording for people, one overload of word for each enum. The
 * views returned point at string literals, so they stay valid for the whole run. The switches have
 * no default, which lets a compiler warn when a new enumerator has no wording; the empty string
 * after each switch answers a value that no case names.
 */
#include "cmd/check-test-avatars-cos/states.hpp"

namespace check {

std::string_view word(Login s) {
  switch (s) {
    case Login::ok:
      return "ok";
    case Login::refused:
      return "refused";
    case Login::unreachable:
      return "unreachable";
  }
  return "";
}

// The wording says what is wrong with the table where the enumerator alone would not: other and
// view become "not transactional" and "not a base table".
std::string_view word(Engine s) {
  switch (s) {
    case Engine::transactional:
      return "transactional";
    case Engine::other:
      return "not transactional";
    case Engine::view:
      return "not a base table";
    case Engine::missing:
      return "missing";
    case Engine::unread:
      return "unread";
  }
  return "";
}

// "unchecked" is the state databaseFacts starts with, so it must not read like "unread".
std::string_view word(Grants s) {
  switch (s) {
    case Grants::proven:
      return "proven";
    case Grants::missing:
      return "missing";
    case Grants::unread:
      return "unread";
    case Grants::unchecked:
      return "unchecked";
  }
  return "";
}

// databaseFacts has no field of this type; it keeps the column's type, length and character set
// instead.
std::string_view word(Column s) {
  switch (s) {
    case Column::fits:
      return "fits";
    case Column::tooShort:
      return "too short";
    case Column::notText:
      return "not text";
    case Column::unread:
      return "unread";
    case Column::unchecked:
      return "unchecked";
  }
  return "";
}

std::string_view word(Legacy s) {
  switch (s) {
    case Legacy::same:
      return "same";
    case Legacy::otherBytes:
      return "other bytes";
    case Legacy::notImage:
      return "not the image";
    case Legacy::unreachable:
      return "unreachable";
    case Legacy::unchecked:
      return "unchecked";
  }
  return "";
}

// "refused" and "no answer" stay apart because a refusal comes with the service's code, which
// objectFacts keeps, while silence has none.
std::string_view word(Lookup s) {
  switch (s) {
    case Lookup::absent:
      return "absent";
    case Lookup::exact:
      return "exact";
    case Lookup::otherBytes:
      return "other bytes";
    case Lookup::refused:
      return "refused";
    case Lookup::noAnswer:
      return "no answer";
    case Lookup::notAsked:
      return "not asked";
  }
  return "";
}

// Shares several words with Lookup, so a line that shows both has to say which is which. After a
// silent host the remaining URLs are not asked: with 20 of them, one request goes out and 19 are
// left.
std::string_view word(PublicAnswer s) {
  switch (s) {
    case PublicAnswer::exact:
      return "exact";
    case PublicAnswer::otherBytes:
      return "other bytes";
    case PublicAnswer::refused:
      return "refused";
    case PublicAnswer::missing:
      return "missing";
    case PublicAnswer::redirect:
      return "redirect";
    case PublicAnswer::otherStatus:
      return "other status";
    case PublicAnswer::noAnswer:
      return "no answer";
    case PublicAnswer::notAsked:
      return "not asked";
  }
  return "";
}

// Two words differ from their enumerators by necessity: public and private are C++ keywords and
// cannot name one.
std::string_view word(ObjectState s) {
  switch (s) {
    case ObjectState::absent:
      return "absent";
    case ObjectState::absentServed:
      return "absent but served";
    case ObjectState::published:
      return "public";
    case ObjectState::hidden:
      return "private";
    case ObjectState::servedOther:
      return "served otherwise";
    case ObjectState::different:
      return "different";
    case ObjectState::refused:
      return "lookup refused";
    case ObjectState::unknown:
      return "unknown";
  }
  return "";
}

// The words must fit the sentence readRuns builds when the root cannot be opened, as in "backup
// root: /www/backup is a symbolic link"; hence the articles. For a usable root it writes
// "writable" itself.
std::string_view word(BackupRoot s) {
  switch (s) {
    case BackupRoot::usable:
      return "usable";
    case BackupRoot::missing:
      return "missing";
    case BackupRoot::notDirectory:
      return "not a directory";
    case BackupRoot::link:
      return "a symbolic link";
    case BackupRoot::notWritable:
      return "not writable";
    case BackupRoot::unread:
      return "unread";
  }
  return "";
}

// The run lines of readRuns do not use these words; there an invalid record is marked
// "(unreadable)".
std::string_view word(Record s) {
  switch (s) {
    case Record::absent:
      return "absent";
    case Record::valid:
      return "valid";
    case Record::invalid:
      return "invalid";
  }
  return "";
}

// runFacts holds no value of this type, only the records and counts of a run.
std::string_view word(Run s) {
  switch (s) {
    case Run::inProgress:
      return "in progress";
    case Run::committed:
      return "committed";
    case Run::undone:
      return "undone";
    case Run::undoneUnrecorded:
      return "undone without restored.json";
    case Run::plannedNothing:
      return "planned nothing";
    case Run::tookEffect:
      return "took effect without result.json";
    case Run::neverCommitted:
      return "never committed";
    case Run::superseded:
      return "superseded";
    case Run::contradicted:
      return "contradicted";
    case Run::empty:
      return "empty";
    case Run::unreadable:
      return "unreadable";
    // Without rows the counts atNew and atOld are 0 for want of data, which must not be taken for
    // a run that left no trace.
    case Run::notJudged:
      return "not judged (no fixture rows read)";
  }
  return "";
}

// The first three go with exit status 0, "blocked" with 1. The verdict line for a person may say
// more, as in "ready to migrate" with its counts.
std::string_view word(Verdict s) {
  switch (s) {
    case Verdict::ready:
      return "ready";
    case Verdict::migrated:
      return "migrated";
    case Verdict::restored:
      return "restored";
    case Verdict::blocked:
      return "blocked";
  }
  return "";
}

}  // namespace check
