#pragma once

#include <string_view>

namespace check {

// The states the check tells apart, each with one fixed word (word()), the
// same on the terminal and in the JSON document.

enum class Login { ok, refused, unreachable };

// A table's engine as the apply sees it.
enum class Engine { transactional, other, view, missing, unread };

// Whether the grants the account can see give the apply's privileges.
enum class Grants { proven, missing, unread, unchecked };

// The avatar column against the longest new URL.
enum class Column { fits, tooShort, notText, unread, unchecked };

// What a fixture avatar's legacy URL serves. Only a PNG with other bytes
// says the local media are wrong; anything else that is not the file (a web
// page, an error) says the URL does not serve the image.
enum class Legacy { same, otherBytes, notImage, unreachable, unchecked };

// The signed lookup of an object in the bucket.
enum class Lookup { absent, exact, otherBytes, refused, noAnswer, notAsked };

// The anonymous GET of an object's public URL.
enum class PublicAnswer {
  exact,       // 200 with exactly the prepared bytes and content type
  otherBytes,  // 200 with anything else
  refused,     // 403
  missing,     // 404
  redirect,    // 3xx
  otherStatus,
  noAnswer,  // no answer, a name or TLS failure, a time limit
  notAsked,  // its host stayed silent earlier in this check
};

// One object, from both answers: what the apply will make of it.
enum class ObjectState {
  absent,        // the apply creates it
  absentServed,  // absent, yet its public URL answers as no missing object
                 // does: the apply's public check would fail
  published,     // in the bucket and served publicly, byte-exact
  hidden,        // byte-exact in the bucket, refused publicly (403)
  servedOther,   // byte-exact in the bucket, another answer publicly
  different,     // other bytes in the bucket; never overwritten
  refused,       // the lookup was refused (AccessDenied, SlowDown, ...)
  unknown,       // no answer to the lookup
};

// /www/backup, where the apply makes its directory.
enum class BackupRoot {
  usable,
  missing,
  notDirectory,
  link,
  notWritable,
  unread
};

// A record file of a run directory.
enum class Record { absent, valid, invalid };

// A run directory under /www/backup, read with the database.
enum class Run {
  inProgress,  // before.json, no result.json, modified within the run limit
  committed,   // result.json, and the database holds its change
  undone,      // restored.json, and the database holds its undo
  undoneUnrecorded,  // result.json, no restored.json, every link at oldUrl
  plannedNothing,    // before.json found every link switched already
  tookEffect,        // no result.json, yet the database holds its change
  neverCommitted,    // no result.json, and the database does not hold it
  superseded,        // its records agree, a later run changed the links since
  contradicted,      // its records say what the database does not hold
  empty,             // no before.json: the run changed nothing
  unreadable,        // a record is cut short, malformed or for another bucket
  notJudged,         // the fixture rows were not read, so neither is the run
};

enum class Verdict { ready, migrated, restored, blocked };

std::string_view word(Login s);
std::string_view word(Engine s);
std::string_view word(Grants s);
std::string_view word(Column s);
std::string_view word(Legacy s);
std::string_view word(Lookup s);
std::string_view word(PublicAnswer s);
std::string_view word(ObjectState s);
std::string_view word(BackupRoot s);
std::string_view word(Record s);
std::string_view word(Run s);
std::string_view word(Verdict s);

}  // namespace check
