/*
 * Reads one PEM file of trusted roots into owned X509 objects. read_file loads the whole file with
 * reads into a buffer that grows each pass and stops at a size cap; read_root_certificates then
 * walks the PEM blocks from a memory BIO over those bytes, decodes the certificate blocks and
 * frees every block's name, header and body as it goes.
 */
#include "gateway/tls/root_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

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
    // The room offered is at least FIRST_READ and otherwise equals what is already held, so the
    // buffer doubles: 4 KiB, then 8, 16, 32 KiB and so on.
    const std::size_t room = std::max(FIRST_READ, filled);
    bytes.resize(filled + room);
    got = ::read(fd, bytes.data() + filled, room);
    // A failed or empty read adds nothing, so the string is trimmed back to the bytes actually
    // read.
    bytes.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  } while ((got > 0 && bytes.size() <= LARGEST_ROOTS_FILE) || (got < 0 && errno == EINTR));
  ::close(fd);
  // Reaching the cap refuses the file even though every byte read so far was kept.
  if (got < 0 || bytes.size() > LARGEST_ROOTS_FILE) return std::nullopt;
  return bytes;
}

bool is_certificate_block(std::string_view name) {
  return name == PEM_STRING_X509 || name == PEM_STRING_X509_TRUSTED || name == PEM_STRING_X509_OLD;
}

} // namespace

std::optional<std::vector<X509Ptr>> read_root_certificates(const std::string& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  const std::unique_ptr<BIO, int (*)(BIO*)> pem{BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())),
                                                BIO_free};
  std::vector<X509Ptr> certificates;
  // A memory BIO that cannot be made yields an empty list, not nothing.
  if (!pem) return certificates;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;
  while (PEM_read_bio(pem.get(), &name, &header, &der, &length) == 1) {
    const bool is_certificate = is_certificate_block(name);
    X509Ptr certificate;
    if (is_certificate) {
      const unsigned char* p = der;
      // d2i_X509_AUX also takes trust settings that follow the certificate in a
      // trusted-certificate block.
      certificate.reset(d2i_X509_AUX(nullptr, &p, length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    // A certificate block that does not decode ends the walk; those read before it are still
    // returned.
    if (is_certificate && !certificate) break;
    if (certificate) certificates.push_back(std::move(certificate));
  }
  ::ERR_clear_error();  // the end of the blocks reads as an error
  return certificates;
}

} // namespace duskhaven::gateway
