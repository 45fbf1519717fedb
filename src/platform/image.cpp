/*
 * Decodes a PNG held in memory into the packed RGBA Image declared in the header, using a
 * gdk-pixbuf loader. The buffer goes to the loader in one write, the loader is closed, and its
 * pixbuf is copied with an alpha channel added, so each pixel is four bytes. Every failure returns
 * an error message, never a partial image.
 */
#include "platform/image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

namespace duskhaven::platform {

std::expected<Image, std::string> decode_png(std::span<const unsigned char> png) {
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
      gdk_pixbuf_loader_new_with_type("png", nullptr), g_object_unref);
  if (!loader) return std::unexpected(std::string("no PNG loader available"));
  GError* error = nullptr;
  // Close receives the error slot only after a successful write, because a failed write has
  // already set it and a GError that is set must not be set again.
  bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
  // Closing is required even after a failed write; it reports truncated files.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (!written || !closed) {
    std::string message = error ? error->message : "invalid PNG data";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)> pixbuf(
      gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0), g_object_unref);
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    return std::unexpected(std::string("unsupported PNG pixel format"));

  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf.get());
  image.height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row * image.height);
  // Copies width × 4 bytes per row and skips the stride padding; width 3 and height 2 give 12-byte
  // rows and 24 bytes in all.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + row * y, pixels + static_cast<std::size_t>(stride) * y, row);
  return image;
}

} // namespace duskhaven::platform
