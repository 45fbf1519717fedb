#include "context/brotli_decode.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace duskhaven::context {

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // Decode straight into the result, without zero-filling it first; double it whenever the
  // decoder asks for more room.
  std::string out;
  std::size_t capacity = size_hint != 0 ? size_hint : std::max<std::size_t>(compressed.size() * 2, 4096);
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
  std::size_t produced = 0;
  do {
    out.resize_and_overwrite(capacity, [&](char* data, std::size_t room) {
      auto* next_out = reinterpret_cast<std::uint8_t*>(data) + produced;
      std::size_t available_out = room - produced;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      produced = room - available_out;
      return produced;
    });
    capacity = produced * 2;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Anything else than a finished stream that used all its input is corrupt or truncated.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

} // namespace duskhaven::context
