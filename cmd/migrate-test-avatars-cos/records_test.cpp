/*
 * Pins the reports, record files and progress lines byte for byte, so a renamed key, a changed
 * member order, different escaping or different indentation fails a test. The fixture functions
 * supply the input. Reports and progress lines go to a StringOutput, which keeps the text, counts
 * the writes and can be told to fail; records go into a RecordDir and are read back from disk. A
 * deliberate change of format means changing the literals here as well.
 */
#include "cmd/migrate-test-avatars-cos/records.hpp"

#include "platform/io/output.hpp"

#include "tests/fakes/files.hpp"
#include "tests/fakes/string_output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace migrate {
namespace {

using fakes::ReadFile;
using fakes::RecordDir;
using fakes::StringOutput;

// Two assets whose URLs carry "&", which every document must escape, and
// whose bytes must never be encoded.
std::vector<fixturelinks::Asset> twoAssets() {
  // The upload and public-read flags are left untouched and come out as false, so a test that
  // needs one true sets it on its own copy.
  fixturelinks::Asset a;
  a.File = "avatar-01.png";
  a.Image.Key = "sorane/avatars/cn-adults-20260831-v1/avatar-01.png";
  a.Image.URL = "https://cdn.example.com/a/avatar-01.png?v=1&w=2";
  a.SHA256 = "00ff";
  // All four Data values contain "BYTES", the text the dry-run test searches for to show that no
  // image content leaked into the output.
  a.Image.Data = "PNG-BYTES";
  a.Thumbnail.Key = "sorane/avatars/cn-adults-20260831-v1/avatar-01_thumb.jpg";
  a.Thumbnail.URL = "https://cdn.example.com/a/avatar-01_thumb.jpg?v=1&w=2";
  a.Thumbnail.Data = "JPEG-BYTES";
  fixturelinks::Asset b;
  b.File = "avatar-02.png";
  b.Image.Key = "k2";
  // Here the "&" sits in the path, while the first asset has it in the query, so both places are
  // covered.
  b.Image.URL = "https://cdn.example.com/b&c/avatar-02.png";
  b.SHA256 = "ee11";
  b.Image.Data = "PNG-BYTES-2";
  b.Thumbnail.Key = "k2t";
  b.Thumbnail.URL = "https://cdn.example.com/b&c/avatar-02_thumb.jpg";
  b.Thumbnail.Data = "JPEG-BYTES-2";
  return {a, b};
}

// The first row moves from a site upload to the bucket's link. The second has the same old and new
// URL, which shows that a row needing no change is still written to the record. Both new URLs
// match the image URLs of twoAssets.
std::vector<replacement> twoReplacements() {
  return {
      {7, "TESTCN000001", "https://sorane.app/uploads/avatar-01.png",
       "https://cdn.example.com/a/avatar-01.png?v=1&w=2"},
      {12, "TESTCN000002", "https://cdn.example.com/b&c/avatar-02.png",
       "https://cdn.example.com/b&c/avatar-02.png"},
  };
}

// updated is zero although users is 100, so the expected texts also show that a zero count is
// written out and not omitted.
resultValues someResult() {
  resultValues r;
  r.backup = "/www/backup/sorane-cos-avatars-1/";
  r.bucket = "sorane-avatars-1250000000";
  r.users = 100;
  r.updated = 0;
  r.objects = 20;
  r.publicURLsVerified = 20;
  return r;
}

TEST(writeDryRunReport, ExactCompactLine) {
  StringOutput out;
  auto r =
      writeDryRunReport(out, "sorane-avatars-1250000000", 100, twoAssets());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The document and its newline must leave in a single write, so the line can't be split by other
  // output between two writes.
  EXPECT_EQ(out.writes(), 1);
  EXPECT_EQ(
      out.text(),
      "{\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"sorane-avatars-"
      "1250000000\",\"dryRun\":true,\"objects\":[{\"file\":\"avatar-01.png\","
      "\"key\":\"sorane/avatars/cn-adults-20260831-v1/avatar-01.png\",\"url\":"
      "\"https://cdn.example.com/a/avatar-01.png?v=1\\u0026w=2\",\"sha256\":"
      "\"00ff\",\"thumbnailKey\":\"sorane/avatars/cn-adults-20260831-v1/"
      "avatar-01_thumb.jpg\",\"thumbnailUrl\":\"https://cdn.example.com/a/"
      "avatar-01_thumb.jpg?v=1\\u0026w=2\",\"uploaded\":false,"
      "\"thumbnailUploaded\":false,\"publicReadSet\":false,"
      "\"thumbnailPublicReadSet\":false},{\"file\":\"avatar-02.png\",\"key\":"
      "\"k2\",\"url\":\"https://cdn.example.com/b\\u0026c/avatar-02.png\","
      "\"sha256\":\"ee11\",\"thumbnailKey\":\"k2t\",\"thumbnailUrl\":"
      "\"https://cdn.example.com/b\\u0026c/avatar-02_thumb.jpg\","
      "\"uploaded\":false,\"thumbnailUploaded\":false,\"publicReadSet\":false,"
      "\"thumbnailPublicReadSet\":false}],\"users\":100}\n");
  EXPECT_EQ(out.text().find("BYTES"), std::string::npos);
}

// With no assets and no users the members stay in place as [] and 0, so a reader of the report
// needs no special case for absent keys.
TEST(writeDryRunReport, EmptyAssetListAndWriteError) {
  StringOutput out;
  ASSERT_TRUE(writeDryRunReport(out, "b", 0, {}).ok());
  EXPECT_EQ(out.text(),
            "{\"batch\":\"cn-adults-20260831-v1\",\"bucket\":\"b\","
            "\"dryRun\":true,\"objects\":[],\"users\":0}\n");

  StringOutput broken;
  // From here on the fake output fails with EPIPE; the writer must hand that back as an error,
  // with the output's name and the system's text in the message.
  broken.failWith(EPIPE);
  auto r = writeDryRunReport(broken, "b", 100, twoAssets());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write /dev/stdout: broken pipe");
}

// Sends the same values through both writers. The nine members and their order must agree; only
// the layout differs, compact on one line for the report and indented by two spaces for the file.
TEST(writeResultReport, SameMembersAsResultRecord) {
  StringOutput out;
  ASSERT_TRUE(writeResultReport(out, someResult()).ok());
  EXPECT_EQ(out.writes(), 1);
  EXPECT_EQ(
      out.text(),
      "{\"backup\":\"/www/backup/sorane-cos-avatars-1/\",\"batch\":"
      "\"cn-adults-20260831-v1\",\"bucket\":\"sorane-avatars-1250000000\","
      "\"globalConfigUnchanged\":true,\"localOriginalsKept\":true,"
      "\"objects\":20,\"publicURLsVerified\":20,\"updated\":0,"
      "\"users\":100}\n");

  // The writer gets the open directory plus the path that messages name; d.real gives the place on
  // disk where that file can be read back.
  RecordDir d;
  ASSERT_TRUE(writeResultRecord(d.dir, "/bk/result.json", someResult()).ok());
  EXPECT_EQ(ReadFile(d.real("/bk/result.json")),
            "{\n"
            "  \"backup\": \"/www/backup/sorane-cos-avatars-1/\",\n"
            "  \"batch\": \"cn-adults-20260831-v1\",\n"
            "  \"bucket\": \"sorane-avatars-1250000000\",\n"
            "  \"globalConfigUnchanged\": true,\n"
            "  \"localOriginalsKept\": true,\n"
            "  \"objects\": 20,\n"
            "  \"publicURLsVerified\": 20,\n"
            "  \"updated\": 0,\n"
            "  \"users\": 100\n"
            "}\n");

  // A different errno from the dry-run test: the message keeps the same start and only the
  // system's text changes, so the cause isn't hard-coded.
  StringOutput broken;
  broken.failWith(EIO);
  auto r = writeResultReport(broken, someResult());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write /dev/stdout: input/output error");
}

// The plan is passed before the assets, but "objects" precedes "replacements" in the file because
// the top level follows key order. Inside a replacement the order is that of the add calls: id,
// publicId, oldUrl, newUrl. The id is a plain number and publicId a quoted string, and "&" is
// escaped in the replacement URLs just as in the asset URLs.
TEST(writeBeforeRecord, ExactIndentedDocument) {
  RecordDir d;
  auto r =
      writeBeforeRecord(d.dir, "/bk/before.json", "sorane-avatars-1250000000",
                        twoReplacements(), twoAssets());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(ReadFile(d.real("/bk/before.json")),
            "{\n"
            "  \"batch\": \"cn-adults-20260831-v1\",\n"
            "  \"bucket\": \"sorane-avatars-1250000000\",\n"
            "  \"objects\": [\n"
            "    {\n"
            "      \"file\": \"avatar-01.png\",\n"
            "      \"key\": "
            "\"sorane/avatars/cn-adults-20260831-v1/avatar-01.png\",\n"
            "      \"url\": "
            "\"https://cdn.example.com/a/avatar-01.png?v=1\\u0026w=2\",\n"
            "      \"sha256\": \"00ff\",\n"
            "      \"thumbnailKey\": "
            "\"sorane/avatars/cn-adults-20260831-v1/avatar-01_thumb.jpg\",\n"
            "      \"thumbnailUrl\": "
            "\"https://cdn.example.com/a/avatar-01_thumb.jpg?v=1\\u0026w=2\",\n"
            "      \"uploaded\": false,\n"
            "      \"thumbnailUploaded\": false,\n"
            "      \"publicReadSet\": false,\n"
            "      \"thumbnailPublicReadSet\": false\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"avatar-02.png\",\n"
            "      \"key\": \"k2\",\n"
            "      \"url\": "
            "\"https://cdn.example.com/b\\u0026c/avatar-02.png\",\n"
            "      \"sha256\": \"ee11\",\n"
            "      \"thumbnailKey\": \"k2t\",\n"
            "      \"thumbnailUrl\": "
            "\"https://cdn.example.com/b\\u0026c/avatar-02_thumb.jpg\",\n"
            "      \"uploaded\": false,\n"
            "      \"thumbnailUploaded\": false,\n"
            "      \"publicReadSet\": false,\n"
            "      \"thumbnailPublicReadSet\": false\n"
            "    }\n"
            "  ],\n"
            "  \"replacements\": [\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"publicId\": \"TESTCN000001\",\n"
            "      \"oldUrl\": "
            "\"https://sorane.app/uploads/avatar-01.png\",\n"
            "      \"newUrl\": "
            "\"https://cdn.example.com/a/avatar-01.png?v=1\\u0026w=2\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": 12,\n"
            "      \"publicId\": \"TESTCN000002\",\n"
            "      \"oldUrl\": "
            "\"https://cdn.example.com/b\\u0026c/avatar-02.png\",\n"
            "      \"newUrl\": "
            "\"https://cdn.example.com/b\\u0026c/avatar-02.png\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(writeUploadedRecord, ArrayWithEachFlagInItsPlace) {
  std::vector<fixturelinks::Asset> assets = twoAssets();
  // Every flag differs from its neighbours, so a swapped pair shows.
  assets[0].Image.Uploaded = true;
  // Read in file order, the four flags are true, false, false, true for the first asset and false,
  // true, true, false for the second. Each flag is thus true in one asset and false in the other,
  // so a value stuck at either state shows.
  assets[0].Thumbnail.PublicReadSet = true;
  assets[1].Thumbnail.Uploaded = true;
  assets[1].Image.PublicReadSet = true;
  RecordDir d;
  ASSERT_TRUE(writeUploadedRecord(d.dir, "/bk/uploaded.json", assets).ok());
  EXPECT_EQ(
      ReadFile(d.real("/bk/uploaded.json")),
      "[\n"
      "  {\n"
      "    \"file\": \"avatar-01.png\",\n"
      "    \"key\": \"sorane/avatars/cn-adults-20260831-v1/avatar-01.png\",\n"
      "    \"url\": "
      "\"https://cdn.example.com/a/avatar-01.png?v=1\\u0026w=2\",\n"
      "    \"sha256\": \"00ff\",\n"
      "    \"thumbnailKey\": "
      "\"sorane/avatars/cn-adults-20260831-v1/avatar-01_thumb.jpg\",\n"
      "    \"thumbnailUrl\": "
      "\"https://cdn.example.com/a/avatar-01_thumb.jpg?v=1\\u0026w=2\",\n"
      "    \"uploaded\": true,\n"
      "    \"thumbnailUploaded\": false,\n"
      "    \"publicReadSet\": false,\n"
      "    \"thumbnailPublicReadSet\": true\n"
      "  },\n"
      "  {\n"
      "    \"file\": \"avatar-02.png\",\n"
      "    \"key\": \"k2\",\n"
      "    \"url\": \"https://cdn.example.com/b\\u0026c/avatar-02.png\",\n"
      "    \"sha256\": \"ee11\",\n"
      "    \"thumbnailKey\": \"k2t\",\n"
      "    \"thumbnailUrl\": "
      "\"https://cdn.example.com/b\\u0026c/avatar-02_thumb.jpg\",\n"
      "    \"uploaded\": false,\n"
      "    \"thumbnailUploaded\": true,\n"
      "    \"publicReadSet\": true,\n"
      "    \"thumbnailPublicReadSet\": false\n"
      "  }\n"
      "]\n");
}

// An empty list stays on one line as [] even in the indented format, followed by the usual
// newline, and the file is still created.
TEST(writeUploadedRecord, EmptyListIsEmptyArray) {
  RecordDir d;
  ASSERT_TRUE(writeUploadedRecord(d.dir, "/bk/uploaded.json", {}).ok());
  EXPECT_EQ(ReadFile(d.real("/bk/uploaded.json")), "[]\n");
}

TEST(printLines, FormatsAndIgnoresWriteErrors) {
  StringOutput out;
  printBackupLine(out, "/www/backup/sorane-cos-avatars-x/");
  std::vector<fixturelinks::Asset> assets = twoAssets();
  assets[0].Image.Uploaded = true;
  // This flag is set to show that it has no effect: the expected line for the first asset mentions
  // the two upload flags only.
  assets[0].Image.PublicReadSet = true;
  assets[1].Thumbnail.Uploaded = true;
  printVerifiedLine(out, assets[0]);
  printVerifiedLine(out, assets[1]);
  // Three calls and three writes: each progress line goes out whole, newline included.
  EXPECT_EQ(out.writes(), 3);
  EXPECT_EQ(out.text(),
            "BACKUP=/www/backup/sorane-cos-avatars-x/\n"
            "VERIFIED avatar-01.png original_uploaded=true "
            "thumbnail_uploaded=false\n"
            "VERIFIED avatar-02.png original_uploaded=false "
            "thumbnail_uploaded=true\n");

  // Both functions return void, so a failed write has no way to reach the caller; the calls must
  // simply return. The count of 0 shows that neither line got through, which means the failing
  // path really was taken.
  StringOutput broken;
  broken.failWith(EPIPE);
  printBackupLine(broken, "/www/backup/x");
  printVerifiedLine(broken, assets[0]);
  EXPECT_EQ(broken.writes(), 0);
}

}  // namespace
}  // namespace migrate
