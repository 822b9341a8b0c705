/*
 * Checks ParentDir against a table of paths: the text before the last slash comes back, with "/"
 * as the parent of a top-level name and "." for a path that has no slash.
 */
#include "fixturelinks/paths.hpp"

#include <gtest/gtest.h>

namespace fixturelinks {
namespace {

TEST(ParentDir, WhatStandsBeforeTheLastSlash) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {
      {"/www/backup/sorane-cos-avatars-1", "/www/backup"},
      {"/www/backup", "/www"},
      {"/www", "/"},
      {"/", "/"},
      {"name", "."},
      {"", "."},
      {"a/b", "a"},
      // Taken as typed: nothing is cleaned first.
      {"/www/backup/", "/www/backup"},
      {"/www//backup", "/www/"},
      {"/www/backup/../x", "/www/backup/.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentDir(c.path), c.parent) << "[" << c.path << "]";
  }
}

}  // namespace
}  // namespace fixturelinks
