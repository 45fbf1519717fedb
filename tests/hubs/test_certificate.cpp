/*
 * Builds a self-signed P-256 certificate for localhost and its private key as PEM text, and writes
 * the certificate to a temporary folder named after the process id. The result lives in a
 * function-local static MadeCertificate, so it is built on the first call to localhost_certificate
 * and reused after that. Its destructor removes the folder when the process exits.
 * trust_localhost_certificate goes through localhost_certificate, so the file exists before
 * SSL_CERT_FILE points at it.
 */
#include "test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace duskhaven::gateway::testing {

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // A memory BIO's data is not NUL-terminated, so the returned length, not a terminator, bounds
  // the string.
  const long size = BIO_get_mem_data(bio, &data);
  return {data, static_cast<std::size_t>(size)};
}

void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject because it signs itself, so extension
  // values that refer to the issuer resolve against it.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

TestCertificate make_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_EC_gen("P-256"), EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> certificate{X509_new(), X509_free};
  // Version value 2 means X.509 v3, which is needed for the extensions added below.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from an hour ago to a week ahead, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Setting the issuer to the subject's own name makes the certificate self-issued.
  X509_set_issuer_name(certificate.get(), name);
  X509_set_pubkey(certificate.get(), key.get());
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  // Signing comes after every field and extension is set, because any later change would
  // invalidate the signature.
  X509_sign(certificate.get(), key.get(), EVP_sha256());

  TestCertificate result;
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio{BIO_new(BIO_s_mem()), BIO_free};
  PEM_write_bio_X509(cert_bio.get(), certificate.get());
  result.certificate_pem = bio_text(cert_bio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio{BIO_new(BIO_s_mem()), BIO_free};
  // The null cipher arguments write the key without encryption, so the service can load it without
  // a password.
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  result.private_key_pem = bio_text(key_bio.get());

  // The process id in the folder name keeps concurrent test processes from overwriting each
  // other's file.
  const auto folder = std::filesystem::temp_directory_path() / ("duskhaven-hubs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  result.certificate_file = (folder / "localhost.pem").string();
  // The temporary stream is closed at the end of the statement, so the file is flushed before the
  // path is returned.
  std::ofstream{result.certificate_file} << result.certificate_pem;
  return result;
}

// Removes the temporary folder when the process ends.
struct MadeCertificate {
  TestCertificate certificate = make_certificate();
  ~MadeCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path{certificate.certificate_file}.parent_path(), ignored);
  }
};

} // namespace

const TestCertificate& localhost_certificate() {
  // The static is built on the first call, with thread-safe initialization, and destroyed at exit,
  // which removes the folder.
  static const MadeCertificate made;
  return made.certificate;
}

// Clearing SSL_CERT_DIR leaves the generated certificate as the only source of trusted roots.
void trust_localhost_certificate() {
  ::setenv("SSL_CERT_FILE", localhost_certificate().certificate_file.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
}

} // namespace duskhaven::gateway::testing
