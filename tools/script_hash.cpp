/*
 * Hashes bytes with OpenSSL's SHA-256 and base64-encodes the digest into a policy hash source.
 */
#include "script_hash.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace duskhaven::tools {

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // 32 bytes encode to 44 characters, and one more holds the NUL that EVP_EncodeBlock writes.
  char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(base64, static_cast<std::size_t>(length)) + "'";
}

} // namespace duskhaven::tools
