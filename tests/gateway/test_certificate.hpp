#pragma once
// A self-signed certificate for "localhost" and 127.0.0.1, made fresh by the test.
#include <string>

namespace duskhaven::gateway::testing {

struct TestCertificate {
  std::string certificate_pem;
  std::string private_key_pem;

  static TestCertificate make();
  // Writes the certificate to a file in the temporary folder and names it in SSL_CERT_FILE,
  // so that upstream clients built afterwards trust it (and nothing else).
  void trust_through_ssl_cert_file() const;
};

// One certificate per process, made on first use.
const TestCertificate& localhost_certificate();

} // namespace duskhaven::gateway::testing
