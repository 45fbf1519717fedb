#include "gateway/tls/root_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace duskhaven::gateway {
namespace {

// A system bundle of every trusted root is a few hundred KiB.
constexpr std::size_t LARGEST_ROOTS_FILE = 16 * 1024 * 1024;
constexpr std::size_t FIRST_READ = 4 * 1024;  // a root of its own; a bundle takes a few doublings

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  ssize_t got = 0;
  do {
    const std::size_t filled = bytes.size();
    const std::size_t room = std::max(FIRST_READ, filled);
    bytes.resize(filled + room);
    got = ::read(fd, bytes.data() + filled, room);
    bytes.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  } while ((got > 0 && bytes.size() <= LARGEST_ROOTS_FILE) || (got < 0 && errno == EINTR));
  ::close(fd);
  if (got < 0 || bytes.size() > LARGEST_ROOTS_FILE) return std::nullopt;
  return bytes;
}

// Certificates this thread decoded before, by their DER bytes. Decoding a certificate (its key
// above all) is most of what a root costs; the files are still read for every connection, so a
// root added, changed or removed counts for the next one, and only bytes already seen are not
// decoded again. Each thread keeps its own, so no lock is taken; bounded, and emptied when full.
class DecodedCertificates {
 public:
  X509Ptr decode(std::string_view der) {
    if (const auto it = decoded_.find(der); it != decoded_.end()) {
      X509_up_ref(it->second.get());
      return X509Ptr{it->second.get()};
    }
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr certificate{d2i_X509_AUX(nullptr, &p, static_cast<long>(der.size()))};
    if (!certificate) return nullptr;
    if (decoded_.size() >= LARGEST_COUNT) decoded_.clear();
    X509_up_ref(certificate.get());
    decoded_.emplace(std::string{der}, X509Ptr{certificate.get()});
    return certificate;
  }

 private:
  static constexpr std::size_t LARGEST_COUNT = 512;

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
  };
  std::unordered_map<std::string, X509Ptr, Hash, std::equal_to<>> decoded_;
};

bool is_certificate_block(std::string_view name) {
  return name == PEM_STRING_X509 || name == PEM_STRING_X509_TRUSTED || name == PEM_STRING_X509_OLD;
}

} // namespace

std::optional<std::vector<X509Ptr>> read_root_certificates(const std::string& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  thread_local DecodedCertificates decoded;
  const std::unique_ptr<BIO, int (*)(BIO*)> pem{BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())),
                                                BIO_free};
  std::vector<X509Ptr> certificates;
  if (!pem) return certificates;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  while (PEM_read_bio(pem.get(), &name, &header, &der, &length) == 1) {
    const bool is_certificate = is_certificate_block(name);
    X509Ptr certificate;
    if (is_certificate)
      certificate = decoded.decode({reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    if (is_certificate && !certificate) break;
    if (certificate) certificates.push_back(std::move(certificate));
  }
  ::ERR_clear_error();  // the end of the blocks reads as an error
  return certificates;
}

} // namespace duskhaven::gateway
