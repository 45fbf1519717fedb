#pragma once
// The certificates of one file of trusted roots, read from the file for every connection.
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duskhaven::gateway {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificates of a PEM file, in file order, up to the first block that does not decode;
// blocks other than certificates are skipped. Nothing when the file cannot be opened or read,
// or is larger than any file of roots would be.
std::optional<std::vector<X509Ptr>> read_root_certificates(const std::string& path);

} // namespace duskhaven::gateway
