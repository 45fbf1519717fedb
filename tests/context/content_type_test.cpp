/*
 * Tests how a file's content type is chosen: sniff_content_type matches leading byte signatures,
 * content_type_from_suffix maps the text after a name's last ".", and content_type_for prefers a
 * sniffed type over the suffix, except that a ".svg" name keeps image/svg+xml when its bytes sniff
 * as XML.
 */
#include "context/content_type.hpp"

#include <gtest/gtest.h>

#include "context/content_sniffing.hpp"

namespace duskhaven::context {
namespace {

using namespace std::literals;

TEST(ContentSniffing, KnownSignatures) {
  // A signature counts only when every byte it checks is there and matches, so a four-byte
  // TrueType start or a WOFF2 tag with other following bytes gives nothing; HTML is found after
  // leading whitespace, and plain text such as JavaScript or JSON has no signature.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
      {"ID3\4\0"sv, "audio/mpeg"},
      {"\xFF\xFB\x90", "audio/mpeg"},
      {"\xFF\xFB", std::nullopt},  // an MP3 frame needs at least 3 bytes
      {"\0\1\0\0\0\x10"sv, "application/font-sfnt"},
      {"\0\1\0\0"sv, std::nullopt},
      {"wOF2\0\1\0\0"sv, "application/font-woff"},
      {"wOF2\0\2\0\0"sv, std::nullopt},
      {"wOFF\0\1\0\0"sv, "application/font-woff"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"RIFF\0\0\0\0WAVEfmt "sv, "audio/x-wav"},
      {"\0\0\0\x18" "ftypavif"sv, "image/avif"},
      {"\0\0\0\x18" "ftypisom"sv, "video/mp4"},
      {"\x1A\x45\xDF\xA3\x01\0\0\0\x42\x82\x84webm"sv, "video/webm"},
      {"%PDF-1.7", "application/pdf"},
      {"PK\x03\x04\x14\0"sv, "application/zip"},
      {"\x1F\x8B\x08", "application/gzip"},
      {"\x7F" "ELF\2\1", "application/x-executable"},
      {"\0asm\1\0\0\0"sv, "application/wasm"},
      {"<!DOCTYPE html>", "text/html"},
      {"\n\t <html lang=en>", "text/html"},
      {"<p>x", "text/html"},
      {"<!-- c -->", "text/html"},
      {"<b>", "text/html"},
      {"<br/>", std::nullopt},  // needs a blank or ">" after the name
      {"<html", std::nullopt},  // nothing after the name
      {"<bo", std::nullopt},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"#!/bin/sh\n", "text/x-shellscript"},
      {"BMxxxxxxxxxxxx", std::nullopt},  // "BM" alone is text, not a bitmap
      {"import{a as b}from\"./chunk.js\";", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(sniff_content_type(bytes), type) << bytes;
}

TEST(ContentType, SuffixRules) {
  // Only exact suffixes are known, case included: "JS", "md", "webmanifest", "js/b" and an empty
  // suffix all fall back to text/html, while "bin" maps to application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.bin", "application/octet-stream"}, {"a.css", "text/css"},
      {"a.less", "text/css"},                {"a.sass", "text/css"},
      {"a.styl", "text/css"},                {"a.csv", "text/csv"},
      {"a.html", "text/html"},               {"a.ico", "image/vnd.microsoft.icon"},
      {"main-ZYZ42677.js", "text/javascript"}, {"a.mjs", "text/javascript"},
      {"build-info.json", "application/json"}, {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},                {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},            {"OFL.txt", "text/plain"},
      {"manifest.webmanifest", "text/html"}, {"README.md", "text/html"},
      {"a.JS", "text/html"},                 {"js", "text/javascript"},  // no ".": the whole name
      {"chat/general", "text/html"},         {"a.js/b", "text/html"},
      {"a.", "text/html"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(content_type_from_suffix(name), type) << name;
}

TEST(ContentType, SignatureBeforeSuffixExceptSvg) {
  // A PNG signature overrides an ".ico" or unknown suffix and HTML-looking bytes override ".js",
  // while bytes with no signature, such as "export {};", fall back to the suffix.
  const std::string_view png = "\x89PNG\r\n\x1A\n";
  EXPECT_EQ(content_type_for(png, "favicon-v2.ico"), "image/png");
  EXPECT_EQ(content_type_for(png, "logo.png_old"), "image/png");
  EXPECT_EQ(content_type_for("<?xml version=\"1.0\"?><svg/>", "logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("<?xml version=\"1.0\"?><svg/>", "logo.xml"), "text/xml");
  EXPECT_EQ(content_type_for("<!doctype html>", "chat/general"), "text/html");
  EXPECT_EQ(content_type_for("<p>not javascript</p>", "main.js"), "text/html");
  EXPECT_EQ(content_type_for("export {};", "main.js"), "text/javascript");
}

} // namespace
} // namespace duskhaven::context
