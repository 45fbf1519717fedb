#pragma once
// The trusted roots of one TLS client connection, looked up afresh for each connection and
// kept for as long as the connection may verify a chain again.
#include <openssl/ssl.h>

#include <expected>
#include <string>

namespace duskhaven::gateway {

// Gives `ssl` a store of its own for verifying the server's chain: the certificates that
// SSL_CERT_FILE and SSL_CERT_DIR name when either is set (failing only when neither gives any),
// else the system's hashed certificate directory. A directory is searched by subject name
// during the handshake, so only the roots a chain needs are ever read.
std::expected<void, std::string> attach_trusted_roots(SSL* ssl);

// Called once the handshake is done: frees that store when no later handshake can need it (TLS
// 1.3, or renegotiation refused); otherwise it goes with the connection.
void release_trusted_roots(SSL* ssl);

} // namespace duskhaven::gateway
