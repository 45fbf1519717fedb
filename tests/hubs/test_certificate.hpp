#pragma once
// A self-signed certificate for "localhost" made at test time, trusted through SSL_CERT_FILE.
#include <string>

namespace duskhaven::gateway::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
  std::string certificate_file;  // the certificate written to a temporary file
};

// Made once per process.
const TestCertificate& localhost_certificate();

// Points SSL_CERT_FILE at the certificate and clears SSL_CERT_DIR.
void trust_localhost_certificate();

} // namespace duskhaven::gateway::testing
