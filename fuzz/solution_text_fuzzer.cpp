// libFuzzer target: Solution text (see check_solution_text in checks.h).
//
// Byte-level mutation of base64 text seldom leaves a zlib stream that still
// inflates, so the binary layer under it would go almost unexplored. The
// custom mutator below mutates one of the three layers at a time: the text
// as it is, the compressed bytes under valid base64, or the inflated payload,
// which is then compressed and encoded again.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "vumo/base64.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// Payloads larger than this are not unwrapped for mutation.
constexpr std::size_t kMaxPayload = std::size_t{1} << 20;

// The whole of one zlib stream, inflated; false when `in` is not one.
bool inflate_all(std::span<const uint8_t> in, std::vector<uint8_t>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  out.clear();
  uint8_t chunk[4096];
  int status = Z_OK;
  while (status == Z_OK && out.size() <= kMaxPayload) {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END && out.size() <= kMaxPayload;
}

// `bytes` mutated in place by libFuzzer, with room to grow.
void mutate(std::vector<uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  bytes.resize(size * 2 + 64);
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  std::minstd_rand random(seed);
  const unsigned layer = random() % 3;
  if (layer == 0) return LLVMFuzzerMutate(data, size, max_size);

  auto decoded = vumo::base64_decode(vumo_fuzz::as_text(data, size));
  if (!decoded) return LLVMFuzzerMutate(data, size, max_size);
  std::vector<uint8_t> compressed(decoded.value().begin(), decoded.value().end());
  std::vector<uint8_t> payload;
  if (layer == 2 && inflate_all(compressed, payload)) {
    mutate(payload);
    uLongf compressed_size = compressBound(payload.size());
    compressed.resize(compressed_size);
    const int level = static_cast<int>(random() % 10);
    if (compress2(compressed.data(), &compressed_size, payload.data(), payload.size(), level) !=
        Z_OK) {
      return LLVMFuzzerMutate(data, size, max_size);
    }
    compressed.resize(compressed_size);
  } else {
    mutate(compressed);
  }

  const vumo::String text = vumo::base64_encode(compressed);
  if (text.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, text.data(), text.size());
  return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vumo_fuzz::check_solution_text(data, size);
  return 0;
}
