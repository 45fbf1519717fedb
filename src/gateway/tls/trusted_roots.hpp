#pragma once
// The trusted roots of one TLS client connection, looked up afresh for each connection and
// kept for as long as the connection may verify a chain again.
#include <openssl/ssl.h>

#include <expected>
#include <optional>
#include <string>

namespace duskhaven::gateway {

// Gives `ssl` a store of its own for verifying the server's chain: the certificates that
// SSL_CERT_FILE and SSL_CERT_DIR name when either is set (failing at once only when the file
// gives none and no folder is named), else the system's hashed certificate folder. A folder is
// searched by subject name during the handshake, so only the roots a chain needs are ever read.
std::expected<void, std::string> attach_trusted_roots(SSL* ssl);

// After a failed handshake: the reason to give when SSL_CERT_FILE and SSL_CERT_DIR were set but
// neither held any root at all; nothing otherwise, and the handshake's own error stands. The
// folders are listed only here, on that failure.
std::optional<std::string> missing_roots_error(SSL* ssl);

// Called once the handshake is done: frees that store when no later handshake can need it (TLS
// 1.3, or renegotiation refused); otherwise it goes with the connection.
void release_trusted_roots(SSL* ssl);

} // namespace duskhaven::gateway
