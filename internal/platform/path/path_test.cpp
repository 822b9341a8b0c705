/*
 * Tables of inputs and expected texts pin the path functions, mainly at the edges: empty input,
 * the root, doubled and trailing slashes, and ".." with nothing left to remove. No file needs to
 * exist, since only text is compared.
 */
#include "platform/path/path.hpp"

#include <gtest/gtest.h>

namespace platform::path {
namespace {

TEST(Clean, IsLexical) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a/", "a"},
      {"a//b", "a/b"},
      {"/www/backup/", "/www/backup"},
      {"/www//backup/./x", "/www/backup/x"},
      {"/www/backup/x/..", "/www/backup"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/../../b", "/b"},
      {"..", ".."},
      {"../..", "../.."},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"a/..", "."},
      {"./a/./b/.", "a/b"},
      {"a/b/../../../c", "../c"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  // The input is streamed so that a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.out) << c.in;
}

TEST(Join, JoinsAndCleans) {
  EXPECT_EQ(Join({"/media", "90002811-1.png"}), "/media/90002811-1.png");
  EXPECT_EQ(Join({"/media/", "90002811-1.png"}), "/media/90002811-1.png");
  EXPECT_EQ(Join({"avatars", "test-users", "b", "x.png"}),
            "avatars/test-users/b/x.png");
  // The joined text holds "d///before.json", and cleaning folds the three slashes into one.
  EXPECT_EQ(Join({"/www/backup/d//", "before.json"}),
            "/www/backup/d/before.json");
  // The leading "" adds no slash of its own; the result is rooted only because "/a" is.
  EXPECT_EQ(Join({"", "/a", "", "b"}), "/a/b");
  // In "a/../../b" the first ".." removes "a" and the second stays, so a later element can climb
  // above the first.
  EXPECT_EQ(Join({"a", "../../b"}), "../b");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({}), "");
}

TEST(ParentAndBase, SplitAtTheLastSlash) {
  const struct {
    const char* in;
    const char* parent;
    const char* base;
  } cases[] = {
      {"/www/backup/d", "/www/backup", "d"},
      {"/www/backup/d/before.json", "/www/backup/d", "before.json"},
      {"/d", "/", "d"},
      {"/", "/", ""},
      {"d", ".", "d"},
      {"", ".", ""},
      {"a/", "a", ""},
      {"/www//d", "/www/", "d"},
  };
  // Both halves are checked on the same input; the slash between them belongs to neither, except
  // that the root's parent keeps it.
  for (const auto& c : cases) {
    EXPECT_EQ(Parent(c.in), c.parent) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
  }
}

TEST(Parent, WhatStandsBeforeTheLastSlashAsTyped) {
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
    EXPECT_EQ(Parent(c.path), c.parent) << "[" << c.path << "]";
  }
}

}  // namespace
}  // namespace platform::path
