/*
 * Checks a browser's HTTP upgrade request and builds the 101 response that completes the WebSocket
 * handshake. is_websocket_upgrade only detects the Upgrade header. websocket_upgrade_rejection
 * then checks the method, Connection, key and version in a fixed order and returns the first
 * failure as a plain-text response, or nothing when the request may proceed. The accept value is
 * derived from the client's key by hashing it and encoding it in base64.
 */
#include "gateway/hubs/websocket_upgrade.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace duskhaven::gateway {

namespace http = boost::beast::http;

namespace {

// Appended to the client's key before hashing; the protocol fixes it, so the accept value depends
// on it being exact.
constexpr std::string_view WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Only the first of repeated headers is seen.
std::optional<std::string_view> first_value(const http::fields& headers, http::field name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return std::string_view{it->value().data(), it->value().size()};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) { ++i; continue; }
    // Leads 0x80–0xc1 are rejected: continuation bytes, and 0xc0/0xc1, which could only start
    // overlong 2-byte forms.
    if (lead >= 0xc2 && lead <= 0xdf) { length = 2; code = lead & 0x1f; }
    else if (lead >= 0xe0 && lead <= 0xef) { length = 3; code = lead & 0x0f; }
    else if (lead >= 0xf0 && lead <= 0xf4) { length = 4; code = lead & 0x07; }
    else return false;
    // A sequence cut off by the end of the text fails.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
      return false;
    i += length;
  }
  return true;
}

bool contains_upgrade_token(std::string_view connection) {
  // Only ASCII letters are lowered; the search finds "upgrade" anywhere, so "keep-alive, Upgrade"
  // passes.
  if (!is_valid_utf8(connection)) return false;
  std::string lowered{connection};
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return lowered.find("upgrade") != std::string::npos;
}

http::response<http::string_body> rejection(http::status status, std::string_view text) {
  http::response<http::string_body> response{status, 11};
  response.insert("content-type", "text/plain; charset=utf-8");
  response.body() = text;
  return response;
}

} // namespace

bool is_websocket_upgrade(const http::fields& headers) {
  const auto upgrade = first_value(headers, http::field::upgrade);
  // Each header byte is lowered before comparing, so "WebSocket" matches; the lengths must be
  // equal.
  return upgrade && std::ranges::equal(*upgrade, std::string_view{"websocket"}, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<http::response<http::string_body>> websocket_upgrade_rejection(
    const http::request_header<>& request) {
  // The first failing check decides the answer: a POST without a key gets 405, not 400.
  if (request.method() != http::verb::get)
    return rejection(http::status::method_not_allowed, "Request method must be `GET`");
  const auto connection = first_value(request, http::field::connection);
  if (!connection || !contains_upgrade_token(*connection))
    return rejection(http::status::bad_request, "Connection header did not include 'upgrade'");
  if (!first_value(request, http::field::sec_websocket_key))
    return rejection(http::status::bad_request, "`Sec-WebSocket-Key` header missing");
  // An absent version compares unequal to "13" and is rejected too.
  if (first_value(request, http::field::sec_websocket_version) != "13")
    return rejection(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'");
  // The server hands over HTTP/1.1 connections only.
  if (request.version() != 11)
    return rejection(http::status::upgrade_required,
                     "WebSocket request couldn't be upgraded since no upgrade state was present");
  return std::nullopt;
}

std::string websocket_accept_value(std::string_view key) {
  std::string keyed{key};
  keyed += WEBSOCKET_GUID;
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest.data());
  // A 20-byte digest encodes to 4 × 7 = 28 characters, plus one for the terminating NUL that
  // EVP_EncodeBlock writes.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), digest.data(), digest.size());
  return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)};
}

http::response<http::string_body> switching_protocols_response(std::string_view key) {
  http::response<http::string_body> response{http::status::switching_protocols, 11};
  response.insert("connection", "upgrade");
  response.insert("upgrade", "websocket");
  response.insert("sec-websocket-accept", websocket_accept_value(key));
  return response;
}

} // namespace duskhaven::gateway
