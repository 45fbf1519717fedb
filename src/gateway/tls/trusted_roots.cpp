#include "gateway/tls/trusted_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace duskhaven::gateway {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return value;
}

// A name such as "5ad8a5d6.0": the subject hash and a sequence number.
bool is_hashed_name(std::string_view name) {
  const auto dot = name.find('.');
  return dot == 8 && name.size() > 9 &&
         name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         name.substr(9).find_first_not_of("0123456789") == std::string_view::npos;
}

bool has_hashed_names(const char* directory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing{::opendir(directory), ::closedir};
  if (!listing) return false;
  while (const dirent* entry = ::readdir(listing.get()))
    if (is_hashed_name(entry->d_name)) return true;
  return false;
}

// Whether the system keeps its roots under hashed names, asked once: a layout, not the roots.
bool system_folder_is_hashed() {
  static const bool hashed = has_hashed_names(X509_get_default_cert_dir());
  return hashed;
}

bool add_file(X509_STORE* store, const char* file) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (lookup != nullptr && X509_LOOKUP_load_file(lookup, file, X509_FILETYPE_PEM) == 1) return true;
  ::ERR_clear_error();  // a file that cannot be read is no error of the connection's
  return false;
}

bool add_directory(X509_STORE* store, const char* directory) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  return lookup != nullptr && X509_LOOKUP_add_dir(lookup, directory, X509_FILETYPE_PEM) == 1;
}

// SSL_CERT_DIR may list several folders, separated by colons; those holding hashed names are
// searched, the others could give no root.
bool add_directories(X509_STORE* store, const std::string& list) {
  bool added = false;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    const std::string directory = list.substr(start, end - start);
    if (!directory.empty() && has_hashed_names(directory.c_str()) && add_directory(store, directory.c_str()))
      added = true;
    start = end + 1;
  }
  return added;
}

} // namespace

std::expected<void, std::string> attach_trusted_roots(SSL* ssl) {
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store{X509_STORE_new(), X509_STORE_free};
  if (!store) return std::unexpected("unable to make a store for the trusted roots");
  const auto file = environment("SSL_CERT_FILE");
  const auto directory = environment("SSL_CERT_DIR");
  if (file || directory) {
    // Whichever of the two can be read gives the roots; both are used when both can.
    const bool from_file = file && add_file(store.get(), file->c_str());
    const bool from_directory = directory && add_directories(store.get(), *directory);
    if (!from_file && !from_directory)
      return std::unexpected("no trusted root certificates could be loaded from SSL_CERT_FILE or SSL_CERT_DIR");
  } else if (system_folder_is_hashed()) {
    add_directory(store.get(), X509_get_default_cert_dir());
  } else if (!add_file(store.get(), X509_get_default_cert_file())) {
    // A system without hashed names keeps its roots in one bundle, read whole.
    return std::unexpected("no trusted root certificates could be loaded from the system");
  }
  SSL_set0_verify_cert_store(ssl, store.release());
  return {};
}

void release_trusted_roots(SSL* ssl) {
  // TLS 1.2 may renegotiate, and every new handshake verifies the chain again.
  const bool verifies_again =
      SSL_version(ssl) < TLS1_3_VERSION && (SSL_get_options(ssl) & SSL_OP_NO_RENEGOTIATION) == 0;
  if (!verifies_again) SSL_set0_verify_cert_store(ssl, nullptr);
}

} // namespace duskhaven::gateway
