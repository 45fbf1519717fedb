/*
 * Identifies a file's media type from its leading bytes by testing a fixed table of signatures in
 * order and returning the first match. Each signature is a capture-free predicate over the bytes,
 * mostly built from at. at compares a magic text at an offset and fails when the input is too
 * short, so short or empty input never reads out of range. Order carries meaning: narrower
 * signatures come before the broader ones they overlap, and text formats come last.
 */
#include "context/content_sniffing.hpp"

#include <array>

namespace duskhaven::context {

using namespace std::literals;

namespace {

constexpr bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  // The size check comes first, so input shorter than offset plus magic fails instead of comparing
  // a truncated piece.
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

constexpr std::string_view skip_blanks(std::string_view bytes) {
  while (!bytes.empty() && is_blank(bytes.front())) bytes.remove_prefix(1);
  return bytes;
}

// Only a to z change; every other byte, non-ASCII included, passes through, so the comparison is
// ASCII case-insensitive.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// After leading blanks, one of the HTML openings (any ASCII case) followed by a blank or ">".
constexpr bool is_html(std::string_view bytes) {
  // Openings are stored upper-case because only the input is case-folded.
  constexpr std::array openings{"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv,
                                "<H1"sv, "<DIV"sv, "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv,
                                "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv, "<!--"sv};
  // Leading blanks are skipped only for HTML and XML; the other signatures test fixed offsets of
  // the raw bytes.
  bytes = skip_blanks(bytes);
  for (std::string_view opening : openings) {
    // At least one byte must follow the opening, because the byte after it is read as the
    // delimiter.
    if (bytes.size() <= opening.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) same = ascii_upper(bytes[i]) == opening[i];
    char next = bytes[opening.size()];
    // Example: "  <html lang=en>" skips its blanks, upper-cases to match "<HTML", and is followed
    // by a blank, so it is HTML; "<br/>" fails "<BR" because "/" follows.
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

// ISO base media files: "ftyp" at offset 4, then the major brand.
constexpr bool ftyp(std::string_view bytes, std::string_view brand) {
  // The brand is compared as a prefix of the text at offset 8, so the "3gp" check below accepts
  // any brand starting with those three bytes.
  return at(bytes, 4, "ftyp") && at(bytes, 8, brand);
}

// Bitmap: "BM" and a known DIB header size, so text starting with "BM" is not taken.
constexpr bool is_bmp(std::string_view bytes) {
  return at(bytes, 0, "BM") &&
         (at(bytes, 14, "\x0C\0\0\0"sv) || at(bytes, 14, "\x28\0\0\0"sv) ||
          at(bytes, 14, "\x6C\0\0\0"sv) || at(bytes, 14, "\x7C\0\0\0"sv));
}

constexpr bool is_matroska(std::string_view bytes) { return at(bytes, 0, "\x1A\x45\xDF\xA3"); }

constexpr bool is_webm(std::string_view bytes) {
  // Only the first 64 bytes are searched for "webm", so a Matroska file that names it later is
  // typed as plain Matroska.
  return is_matroska(bytes) && bytes.substr(0, 64).find("webm") != std::string_view::npos;
}

struct Signature {
  std::string_view type;
  // A plain function pointer, so the lambdas below must stay capture-free for the table to remain
  // constexpr.
  bool (*matches)(std::string_view);
};

using B = std::string_view;

// Within one container the specific checks come first. The epub and OpenDocument checks precede
// zip, the named brands precede video/mp4, which takes any ftyp box, and webm precedes Matroska.
// RIFF files are told apart by the text at offset 8.
constexpr Signature SIGNATURES[] = {
    // executables
    {"application/x-executable", [](B b) { return at(b, 0, "\x7F" "ELF"); }},
    {"application/vnd.microsoft.portable-executable", [](B b) { return at(b, 0, "MZ"); }},
    {"application/x-mach-binary", [](B b) {
       return at(b, 0, "\xFE\xED\xFA\xCE") || at(b, 0, "\xFE\xED\xFA\xCF") ||
              at(b, 0, "\xCE\xFA\xED\xFE") || at(b, 0, "\xCF\xFA\xED\xFE");
     }},
    {"application/java", [](B b) { return at(b, 0, "\xCA\xFE\xBA\xBE"); }},
    {"application/vnd.android.dex", [](B b) { return at(b, 0, "dex\n"); }},
    {"application/wasm", [](B b) { return at(b, 0, "\0asm"sv); }},
    // certificates
    {"application/x-x509-ca-cert", [](B b) { return at(b, 0, "-----BEGIN CERTIFICATE-----"); }},
    // e-books and office documents in zip containers, before plain zip
    {"application/epub+zip", [](B b) { return at(b, 0, "PK\x03\x04") && at(b, 30, "mimetypeapplication/epub+zip"); }},
    {"application/vnd.oasis.opendocument.text",
     [](B b) { return at(b, 0, "PK\x03\x04") && at(b, 30, "mimetypeapplication/vnd.oasis.opendocument.text"); }},
    {"application/x-mobipocket-ebook", [](B b) { return at(b, 60, "BOOKMOBI"); }},
    // images
    {"image/png", [](B b) { return at(b, 0, "\x89PNG"); }},
    {"image/jpeg", [](B b) { return at(b, 0, "\xFF\xD8\xFF"); }},
    {"image/gif", [](B b) { return at(b, 0, "GIF87a") || at(b, 0, "GIF89a"); }},
    {"image/webp", [](B b) { return at(b, 0, "RIFF") && at(b, 8, "WEBP"); }},
    {"image/bmp", is_bmp},
    {"image/tiff", [](B b) { return at(b, 0, "II*\0"sv) || at(b, 0, "MM\0*"sv); }},
    {"image/vnd.microsoft.icon", [](B b) { return at(b, 0, "\0\0\1\0"sv); }},
    {"image/avif", [](B b) { return ftyp(b, "avif") || ftyp(b, "avis"); }},
    {"image/heic", [](B b) { return ftyp(b, "heic") || ftyp(b, "heix"); }},
    {"image/jxl", [](B b) { return at(b, 0, "\xFF\x0A") || at(b, 0, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A"sv); }},
    {"image/vnd.adobe.photoshop", [](B b) { return at(b, 0, "8BPS"); }},
    // video
    {"video/quicktime", [](B b) { return ftyp(b, "qt  "); }},
    {"video/3gpp", [](B b) { return ftyp(b, "3gp"); }},
    {"audio/x-m4a", [](B b) { return ftyp(b, "M4A "); }},
    {"video/mp4", [](B b) { return at(b, 4, "ftyp"); }},
    {"video/webm", is_webm},
    {"video/x-matroska", is_matroska},
    {"video/x-msvideo", [](B b) { return at(b, 0, "RIFF") && at(b, 8, "AVI "); }},
    {"video/x-flv", [](B b) { return at(b, 0, "FLV\x01"); }},
    {"video/mpeg", [](B b) { return at(b, 0, "\0\0\1\xBA"sv) || at(b, 0, "\0\0\1\xB3"sv); }},
    {"video/x-ms-asf", [](B b) { return at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }},
    // audio
    {"audio/mpeg", [](B b) { return b.size() >= 3 && (at(b, 0, "ID3") || at(b, 0, "\xFF\xFB")); }},
    {"audio/x-flac", [](B b) { return at(b, 0, "fLaC"); }},
    {"audio/ogg", [](B b) { return at(b, 0, "OggS"); }},
    {"audio/x-wav", [](B b) { return at(b, 0, "RIFF") && at(b, 8, "WAVE"); }},
    {"audio/x-aiff", [](B b) { return at(b, 0, "FORM") && at(b, 8, "AIFF"); }},
    {"audio/midi", [](B b) { return at(b, 0, "MThd"); }},
    {"audio/aac", [](B b) { return at(b, 0, "\xFF\xF1") || at(b, 0, "\xFF\xF9"); }},
    {"audio/amr", [](B b) { return at(b, 0, "#!AMR"); }},
    // fonts
    {"application/font-woff", [](B b) { return at(b, 0, "wOFF") || at(b, 0, "wOF2\0\1\0\0"sv); }},
    {"application/font-sfnt", [](B b) { return at(b, 0, "\0\1\0\0\0"sv) || at(b, 0, "OTTO\0"sv); }},
    // documents
    {"application/pdf", [](B b) { return at(b, 0, "%PDF"); }},
    {"application/rtf", [](B b) { return at(b, 0, "{\\rtf"); }},
    {"application/postscript", [](B b) { return at(b, 0, "%!"); }},
    {"application/x-ole-storage", [](B b) { return at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }},
    {"application/vnd.sqlite3", [](B b) { return at(b, 0, "SQLite format 3\0"sv); }},
    // archives
    {"application/zip", [](B b) { return at(b, 0, "PK\x03\x04") || at(b, 0, "PK\x05\x06") || at(b, 0, "PK\x07\x08"); }},
    {"application/gzip", [](B b) { return at(b, 0, "\x1F\x8B"); }},
    {"application/x-bzip2", [](B b) { return at(b, 0, "BZh"); }},
    {"application/x-xz", [](B b) { return at(b, 0, "\xFD" "7zXZ\0"sv); }},
    {"application/x-7z-compressed", [](B b) { return at(b, 0, "7z\xBC\xAF\x27\x1C"); }},
    {"application/vnd.rar", [](B b) { return at(b, 0, "Rar!\x1A\x07"); }},
    {"application/zstd", [](B b) { return at(b, 0, "\x28\xB5\x2F\xFD"); }},
    {"application/x-lz4", [](B b) { return at(b, 0, "\x04\x22\x4D\x18"); }},
    {"application/x-tar", [](B b) { return at(b, 257, "ustar"); }},
    {"application/vnd.ms-cab-compressed", [](B b) { return at(b, 0, "MSCF"); }},
    {"application/vnd.debian.binary-package", [](B b) { return at(b, 0, "!<arch>\ndebian"); }},
    {"application/x-rpm", [](B b) { return at(b, 0, "\xED\xAB\xEE\xDB"); }},
    // markup and scripts last: text formats whose openings other files could share
    {"text/html", is_html},
    {"text/xml", [](B b) { return at(skip_blanks(b), 0, "<?xml"); }},
    {"text/x-shellscript", [](B b) { return at(b, 0, "#!/"); }},
};

} // namespace

// Linear scan in table order; the first predicate that holds decides. Empty input matches nothing,
// because every at call fails on length and is_html needs bytes after an opening, so the result is
// nullopt.
std::optional<std::string_view> sniff_content_type(std::string_view bytes) {
  for (const Signature& signature : SIGNATURES) {
    if (signature.matches(bytes)) return signature.type;
  }
  return std::nullopt;
}

} // namespace duskhaven::context
