#include "gateway/tls/trusted_roots.hpp"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "gateway/tls/root_certificates.hpp"

namespace duskhaven::gateway {
namespace {

constexpr std::string_view NO_ROOTS_FROM_ENVIRONMENT =
    "no trusted root certificates could be loaded from SSL_CERT_FILE or SSL_CERT_DIR";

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

bool has_hashed_names(const std::string& directory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing{::opendir(directory.c_str()), ::closedir};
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

// Where one connection's roots come from, kept with its store.
struct RootSources {
  std::vector<std::string> folders;  // searched by subject hash, in order
  bool from_file = false;            // SSL_CERT_FILE gave roots
  bool found_in_folder = false;      // a search by subject found a root
  bool only_from_environment = false;
};

int sources_index() {
  static const int index = X509_STORE_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* sources, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<RootSources*>(sources); });
  return index;
}

bool add_certificates(X509_STORE* store, const std::string& file) {
  const auto certificates = read_root_certificates(file);
  if (!certificates) return false;
  for (const auto& certificate : *certificates) X509_STORE_add_cert(store, certificate.get());
  return !certificates->empty();
}

// The search of the folders for the issuer a chain needs, as OpenSSL's own hashed-directory
// search does: in each folder the files "<subject hash>.<n>" from n = 0 on, until one is missing
// or gives no certificate; the first folder that gives a certificate of that subject ends it.
// Each file is opened directly: no listing and no separate look at the file beforehand.
int find_in_folders(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  auto* sources = static_cast<RootSources*>(X509_STORE_get_ex_data(store, sources_index()));
  if (type != X509_LU_X509 || sources == nullptr) return 0;
  int hashed = 0;
  const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
  if (!hashed) return 0;
  for (const auto& folder : sources->folders) {
    for (int n = 0;; ++n) {
      char file_name[32];
      std::snprintf(file_name, sizeof file_name, "/%08lx.%d", hash, n);
      if (!add_certificates(store, folder + file_name)) break;
    }
    const X509_OBJECT* stored =
        X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    if (stored == nullptr) continue;
    sources->found_in_folder = true;
    // The caller takes its own reference to what it is given here.
    X509* certificate = X509_OBJECT_get0_X509(stored);
    if (X509_OBJECT_set1_X509(found, certificate) != 1) return 0;
    X509_free(certificate);
    return 1;
  }
  return 0;
}

X509_LOOKUP_METHOD* folder_search() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("hashed root folders");
    if (made != nullptr) X509_LOOKUP_meth_set_get_by_subject(made, find_in_folders);
    return made;
  }();
  return method;
}

// SSL_CERT_DIR may list several folders, separated by colons.
std::vector<std::string> folder_list(const std::string& list) {
  std::vector<std::string> folders;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

} // namespace

std::expected<void, std::string> attach_trusted_roots(SSL* ssl) {
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store{X509_STORE_new(), X509_STORE_free};
  auto sources = std::make_unique<RootSources>();
  if (!store || folder_search() == nullptr || X509_STORE_add_lookup(store.get(), folder_search()) == nullptr ||
      X509_STORE_set_ex_data(store.get(), sources_index(), sources.get()) != 1)
    return std::unexpected("unable to make a store for the trusted roots");
  auto& from = *sources.release();  // the store owns it now
  const auto file = environment("SSL_CERT_FILE");
  const auto directory = environment("SSL_CERT_DIR");
  if (file || directory) {
    // Whichever of the two can be read gives the roots; both are used when both can.
    from.only_from_environment = true;
    from.from_file = file && add_certificates(store.get(), *file);
    if (directory) from.folders = folder_list(*directory);
    if (!from.from_file && from.folders.empty()) return std::unexpected(std::string{NO_ROOTS_FROM_ENVIRONMENT});
  } else if (system_folder_is_hashed()) {
    from.folders.emplace_back(X509_get_default_cert_dir());
  } else if (!add_certificates(store.get(), X509_get_default_cert_file())) {
    // A system without hashed names keeps its roots in one bundle, read whole.
    return std::unexpected("no trusted root certificates could be loaded from the system");
  }
  SSL_set0_verify_cert_store(ssl, store.release());
  return {};
}

std::optional<std::string> missing_roots_error(SSL* ssl) {
  X509_STORE* store = nullptr;
  SSL_get0_verify_cert_store(ssl, &store);
  const auto* from = store ? static_cast<const RootSources*>(X509_STORE_get_ex_data(store, sources_index())) : nullptr;
  if (from == nullptr || !from->only_from_environment || from->from_file || from->found_in_folder ||
      std::ranges::any_of(from->folders, has_hashed_names))
    return std::nullopt;
  return std::string{NO_ROOTS_FROM_ENVIRONMENT};
}

void release_trusted_roots(SSL* ssl) {
  // TLS 1.2 may renegotiate, and every new handshake verifies the chain again.
  const bool verifies_again =
      SSL_version(ssl) < TLS1_3_VERSION && (SSL_get_options(ssl) & SSL_OP_NO_RENEGOTIATION) == 0;
  if (!verifies_again) SSL_set0_verify_cert_store(ssl, nullptr);
}

} // namespace duskhaven::gateway
