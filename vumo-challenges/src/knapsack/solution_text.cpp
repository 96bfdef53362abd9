/*
 * Converts a Solution to its text form and back. Reading decodes the base64 in one step, then
 * pulls the payload out of a single Inflater that keeps its place between fill calls: eight count
 * bytes, then the items straight into the Solution's storage, then a one-byte probe for the
 * stream's end. The count is checked before the items are resized, so the calls must stay in that
 * order. Text that does not fit comes back as an error from text_error, while failures of zlib
 * setup or compression are raised.
 */
#include "vumo-challenges/src/knapsack/solution_text.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "vumo/base64.h"
#include "vumo/failure.h"
#include "vumo/message.h"

namespace vumo_challenges::knapsack {
namespace {

constexpr std::string_view kExpected =
    ", expected a base64 encoded, compressed, binary-serialised Solution";

// Deflate cannot expand its input by more than 1032:1 (a 258-byte match per
// two bits at best), so a compressed input of c bytes honestly holds at most
// about 1032·c bytes; anything claiming more is refused before allocating.
constexpr std::size_t kMaxDeflateRatio = 1032;
// Slack on top of the ratio: 20 compressed bytes give a limit of 20 * 1032 + 64 = 20704.
constexpr std::size_t kZlibFraming = 64;

template <class... Pieces>
vumo::ErrorPtr text_error(const Pieces&... pieces) {
  return vumo::join_error({"invalid solution text: ", pieces..., kExpected});
}

// Shifts rather than copies, so the bytes come out the same on a host of either byte order: 258
// becomes 02 01 and six zeros.
void store_u64(uint8_t* out, uint64_t value) {
  for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(value >> (8 * b));
}

uint64_t load_u64(const uint8_t* in) {
  uint64_t value = 0;
  for (int b = 7; b >= 0; --b) value = (value << 8) | in[b];
  return value;
}

// An inflate stream over one compressed buffer, fed in pieces that fit
// zlib's 32-bit counters.
class Inflater {
 public:
  // `filled` says only that the output is full. The stream may end at that very point, which a
  // further call has to find out.
  enum class Outcome { filled, stream_end, truncated, corrupt };

  explicit Inflater(std::span<const uint8_t> input) : input_(input) {
    std::memset(&stream_, 0, sizeof(stream_));
    if (inflateInit(&stream_) != Z_OK) vumo::raise_failure("zlib: inflateInit failed");
  }
  // A copy would share zlib's internal state, and both destructors would release it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }

  // Inflates into out[0..size) until it is full or the stream ends.
  Outcome fill(uint8_t* out, std::size_t size, std::size_t& produced) {
    produced = 0;
    while (produced < size) {
      refill_input();
      // avail_out is a 32-bit count, so a larger request takes several rounds.
      const std::size_t room = std::min<std::size_t>(size - produced, UINT_MAX);
      stream_.next_out = out + produced;
      stream_.avail_out = static_cast<uInt>(room);
      // The last input byte may be taken while output is still pending inside zlib, so inflate is
      // called again even with no input left. Only a call that makes no progress reports
      // Z_BUF_ERROR.
      const int status = inflate(&stream_, Z_NO_FLUSH);
      produced += room - stream_.avail_out;
      // taken_ follows avail_in, so each round counts only its own bytes: 100 handed over and 70
      // left adds 30, and if the next round leaves none it adds 70.
      consumed_ += taken_ - stream_.avail_in;
      taken_ = stream_.avail_in;
      if (status == Z_STREAM_END) return Outcome::stream_end;
      if (status == Z_BUF_ERROR) {
        // No progress possible: the input is used up before the stream ended.
        if (consumed_ == input_.size()) return Outcome::truncated;
        continue;
      }
      // A stream that asks for a preset dictionary (Z_NEED_DICT) also lands here, without a zlib
      // message, hence the fallback text.
      if (status != Z_OK) {
        message_ = stream_.msg != nullptr ? stream_.msg : "inflate failed";
        return Outcome::corrupt;
      }
    }
    return Outcome::filled;
  }

  // Input bytes left after the stream's end.
  std::size_t unread() const { return input_.size() - consumed_; }
  std::string_view message() const { return message_; }

 private:
  void refill_input() {
    if (stream_.avail_in != 0) return;
    const std::size_t left = input_.size() - consumed_;
    stream_.next_in = const_cast<Bytef*>(input_.data() + consumed_);
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    taken_ = stream_.avail_in;
  }

  // Not owned: the compressed buffer must outlive the Inflater.
  std::span<const uint8_t> input_;
  z_stream stream_;
  std::size_t consumed_ = 0;  // input bytes inflate has taken
  std::size_t taken_ = 0;     // avail_in as handed to the last call
  std::string_view message_;
};

vumo::ErrorPtr stream_error(Inflater::Outcome outcome, const Inflater& inflater) {
  if (outcome == Inflater::Outcome::corrupt) {
    return text_error("corrupt compressed data (", inflater.message(), ")");
  }
  return text_error("the compressed data is truncated");
}

}  // namespace

vumo::Result<Solution> read_solution_text(std::string_view text) {
  vumo::Result<vumo::Vector<uint8_t>> decoded = vumo::base64_decode(text);
  if (!decoded) return text_error("bad base64 (", decoded.error().message(), ")");
  const vumo::Vector<uint8_t>& compressed = decoded.value();
  Inflater inflater(compressed);

  uint8_t header[8];
  std::size_t produced = 0;
  Inflater::Outcome outcome = inflater.fill(header, sizeof(header), produced);
  if (outcome == Inflater::Outcome::corrupt ||
      (outcome == Inflater::Outcome::truncated && produced < sizeof(header))) {
    return stream_error(outcome, inflater);
  }
  if (produced < sizeof(header)) {
    return text_error("the payload has ", produced, " bytes, too short for its item count");
  }
  const uint64_t count = load_u64(header);

  // Bound the payload by what the input can hold and by the fixed limit
  // before allocating room for it.
  const std::size_t honest_limit =
      compressed.size() > (kMaxSolutionPayloadBytes - kZlibFraming) / kMaxDeflateRatio
          ? kMaxSolutionPayloadBytes
          : compressed.size() * kMaxDeflateRatio + kZlibFraming;
  const std::size_t limit = std::min(honest_limit, kMaxSolutionPayloadBytes);
  // Dividing the limit avoids multiplying a count that may be near 2^64. With a limit of 20704 the
  // largest count let through is (20704 - 8) / 8 = 2587. The limit is never below 64, so the
  // subtraction cannot wrap.
  if (count > (limit - sizeof(header)) / sizeof(uint64_t)) {
    return text_error("the payload claims ", count, " items, more than ",
                      limit == kMaxSolutionPayloadBytes ? "the size limit allows"
                                                        : "the compressed data can hold");
  }

  Solution solution;
  solution.items.resize(count);
  const std::size_t item_bytes = count * sizeof(uint64_t);
  auto* item_storage = reinterpret_cast<uint8_t*>(solution.items.data());
  // The stream ended with the header, so nothing is left to inflate. Clearing `produced`, which
  // still holds 8, lets a count of 0 pass the next check and a count of 3 fail it with 0 whole
  // items.
  if (outcome == Inflater::Outcome::stream_end) {
    produced = 0;
  } else {
    outcome = inflater.fill(item_storage, item_bytes, produced);
    if (outcome == Inflater::Outcome::corrupt || outcome == Inflater::Outcome::truncated) {
      return stream_error(outcome, inflater);
    }
  }
  // Reached with too few bytes when the stream ended early: 20 bytes under a count of 3 are
  // reported as 2 whole items.
  if (produced < item_bytes) {
    return text_error("the payload holds ", produced / sizeof(uint64_t),
                      " whole items but its count says ", count);
  }
  if (outcome != Inflater::Outcome::stream_end) {
    // The items are complete: the stream must end here, with nothing more.
    uint8_t extra = 0;
    // The fill above stops once the items are full, possibly before zlib has read the stream's
    // closing checksum. Asking for one more byte drives it to the end or exposes surplus data.
    outcome = inflater.fill(&extra, 1, produced);
    if (produced != 0) {
      return text_error("the payload is longer than its count of ", count, " items");
    }
    // With no byte produced the outcome cannot be `filled`, so only the truncated and corrupt
    // cases reach stream_error.
    if (outcome != Inflater::Outcome::stream_end) return stream_error(outcome, inflater);
  }
  if (inflater.unread() != 0) {
    return text_error(inflater.unread(), " bytes follow the end of the compressed data");
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (uint64_t& item : solution.items) item = load_u64(reinterpret_cast<uint8_t*>(&item));
  }
  return solution;
}

vumo::String write_solution_text(const Solution& solution) {
  const std::size_t count = solution.items.size();
  vumo::Vector<uint8_t> payload(sizeof(uint64_t) + vumo::array_bytes<uint64_t>(count));
  store_u64(payload.data(), count);
  for (std::size_t i = 0; i < count; ++i) {
    store_u64(payload.data() + sizeof(uint64_t) * (i + 1), solution.items[i]);
  }
  uLongf compressed_size = compressBound(payload.size());
  vumo::Vector<uint8_t> compressed(compressed_size);
  if (compress2(compressed.data(), &compressed_size, payload.data(), payload.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    vumo::raise_failure("zlib: compress2 failed");
  }
  // compress2 has replaced the capacity with the real length. Without this cut the unused tail
  // would be encoded too, and the reader would refuse it as bytes after the stream.
  compressed.resize(compressed_size);
  return vumo::base64_encode(compressed);
}

}  // namespace vumo_challenges::knapsack
