#include "test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace duskhaven::gateway::testing {
namespace {

// Wraps an OpenSSL pointer in a unique_ptr whose deleter calls the matching free function, so
// every throw below still releases what was already allocated.
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

// Runs `write` against a memory BIO and copies the bytes out; BIO_get_mem_data gives a pointer
// into the BIO, so the string must be built before the BIO is freed at return.
std::string pem_of(auto write) {
  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  if (!write(bio.get())) throw std::runtime_error("PEM write failed");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

TestCertificate TestCertificate::make() {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Owned<X509, X509_free> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("certificate allocation failed");
  // The value 2 selects X.509 version 3, which the subjectAltName extension added below needs.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(std::rand()) + 1);
  // Valid from an hour ago until a day ahead, so a small clock difference between the test and the
  // verifier does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate self-signed and its own
  // root.
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate acts as both issuer and subject in the extension context, matching the
  // self-signed names above.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> san(
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"));
  // Each step's failure, including a null extension, ends in one exception, and the owners free
  // the key and certificate.
  if (!san || !X509_add_ext(cert.get(), san.get(), -1) || !X509_sign(cert.get(), key.get(), EVP_sha256()))
    throw std::runtime_error("certificate signing failed");
  return TestCertificate{
      pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }),
      pem_of([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
  };
}

const TestCertificate& localhost_certificate() {
  static const TestCertificate made = TestCertificate::make();
  return made;
}

void TestCertificate::trust_through_ssl_cert_file() const {
  // The process id in the name keeps separate test processes from writing the same file; being
  // static, the path is built once per process.
  static const auto path = std::filesystem::temp_directory_path() /
                           ("duskhaven-test-roots-" + std::to_string(::getpid()) + ".pem");
  // Each call writes this certificate's PEM to the file, replacing its earlier contents.
  std::ofstream(path) << certificate_pem;
  std::atexit([] { std::filesystem::remove(path); });
  ::setenv("SSL_CERT_FILE", path.c_str(), 1);
  ::setenv("SSL_CERT_DIR", path.parent_path().append("duskhaven-no-such-dir").c_str(), 1);
}

} // namespace duskhaven::gateway::testing
