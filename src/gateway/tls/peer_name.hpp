#pragma once
// The name a TLS client connection checks the server's certificate against.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

namespace duskhaven::gateway {

// Verification of the server's certificate for `host`: a DNS name, or an IP address (`is_address`).
inline bool verify_peer_name(SSL* ssl, const std::string& host, bool is_address) {
  X509_VERIFY_PARAM* verified = SSL_get0_param(ssl);
  return (is_address ? X509_VERIFY_PARAM_set1_ip_asc(verified, host.c_str())
                     : X509_VERIFY_PARAM_set1_host(verified, host.c_str(), 0)) == 1;
}

} // namespace duskhaven::gateway
