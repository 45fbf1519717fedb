/*
 * Tests the download rules. download_file_name strips path parts split by either slash, strips
 * leading dots and spaces, and replaces control bytes with '_'. It falls back to "download" when
 * nothing is left, and truncates long names on whole UTF-8 characters while keeping the last
 * extension. numbered_name puts " (n)" before the last extension. download_of_origin accepts only
 * URLs, or blob URLs, with the page's exact scheme, host and port.
 */
#include "platform/download/download_rules.hpp"

#include <gtest/gtest.h>

namespace duskhaven::platform {
namespace {

TEST(DownloadFileName, IsABareNameWithoutPathOrLeadingDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"folder/", "download"},
      {"..", "download"},
      {"", "download"},
      {" . .hidden", "hidden"},
      {"a\nb\x7f.txt", "a_b_.txt"},
      {"r\xc3\xa9sum\xc3\xa9 (final).txt", "r\xc3\xa9sum\xc3\xa9 (final).txt"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(download_file_name(suggested), expected) << suggested;
}

TEST(DownloadFileName, LongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string long_name;
  // Each "\xc3\xa9" is one two-byte character, so the loop builds 300 bytes, more than
  // MAX_DOWNLOAD_NAME allows.
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";  // 300 bytes
  const auto name = download_file_name(long_name + ".tar.gz");
  EXPECT_LE(name.size(), MAX_DOWNLOAD_NAME);
  // Only ".gz" survives: the stem is cut on a character boundary so it still ends with a whole
  // two-byte character, and ".tar" is dropped.
  EXPECT_TRUE(name.ends_with("\xc3\xa9.gz")) << name;
  // Without an extension, the name is simply cut to MAX_DOWNLOAD_NAME bytes.
  EXPECT_EQ(download_file_name(std::string(300, 'x')), std::string(MAX_DOWNLOAD_NAME, 'x'));
}

TEST(NumberedName, GoesBeforeTheExtension) {
  EXPECT_EQ(numbered_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_name("report.pdf", 2), "report (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
  // A leading dot does not start an extension, so the number goes at the end.
  EXPECT_EQ(numbered_name(".profile", 1), ".profile (1)");
}

TEST(DownloadOfOrigin, OnlyThePagesOwnOriginAndItsBlobs) {
  // Each URL here is dereferenced without a check, so every case must parse.
  const auto home = *url::parse("http://127.0.0.1:43817/");
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:43817/api/files/1", true},
      {"blob:http://127.0.0.1:43817/7c1e", true},
      {"data:text/plain,hi", false},
      {"http://127.0.0.1:8080/api/files/1", false},
      {"https://127.0.0.1:43817/api/files/1", false},
      {"http://localhost:43817/api/files/1", false},
      {"https://frame.example/attachment", false},
      {"blob:https://frame.example/7c1e", false},
      {"blob:null/7c1e", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [download, accepted] : cases)
    EXPECT_EQ(download_of_origin(*url::parse(download), home), accepted) << download;
}

} // namespace
} // namespace duskhaven::platform
