/*
 * Cuts the child's byte stream into frames and builds the record of one call from them. feed
 * buffers bytes until a frame is whole, checks its header and passes the payload to handle, which
 * checks it against the frames before it. Saved solutions go straight to the scorer; the rest
 * stays in members, which also mark how far the call has got.
 */
#include "child_messages.h"

#include <cstring>
#include <vector>

namespace vumo_host::detail {

void ChildMessages::feed(const char* bytes, std::size_t length) {
  if (fault_) return;
  inbox_.append(bytes, length);
  std::size_t at = 0;
  while (!fault_ && inbox_.size() - at >= sizeof(FrameHeader)) {
    FrameHeader header;
    std::memcpy(&header, inbox_.data() + at, sizeof(header));
    const auto bounds = detail::payload_bounds(header.kind, num_items_);
    if (!bounds) {
      fault_ = "a message of unknown kind " + std::to_string(header.kind);
      break;
    }
    if (header.zero != 0) {
      fault_ = "a message header whose reserved word is not zero";
      break;
    }
    // handle copies fixed sizes out of the payload without looking at its length, so it relies on
    // these minimums.
    if (header.length < bounds->min || header.length > bounds->max) {
      fault_ = "a message of kind " + std::to_string(header.kind) + " and length " +
               std::to_string(header.length) + ", outside " + std::to_string(bounds->min) + ".." +
               std::to_string(bounds->max);
      break;
    }
    // The header stays in the inbox and is checked again on the next feed: with length 24 and 10
    // payload bytes here, nothing is consumed until 14 more arrive.
    if (inbox_.size() - at - sizeof(FrameHeader) < header.length) break;  // payload to come
    handle(static_cast<FrameKind>(header.kind),
           std::string_view(inbox_.data() + at + sizeof(FrameHeader), header.length));
    at += sizeof(FrameHeader) + header.length;
  }
  inbox_.erase(0, at);
}

void ChildMessages::handle(FrameKind kind, std::string_view payload) {
  const bool started = budget_.has_value();
  const bool over = finished_ || load_error_;
  if (over) {
    fault_ = "a message after the end of the call";
    return;
  }
  switch (kind) {
    case FrameKind::kLoadFailed:
      if (started) break;
      load_error_ = std::string(payload);
      return;
    case FrameKind::kStarted:
      if (started) break;
      // Engages the optional, so the copy below has an int64 to write into.
      budget_ = 0;
      std::memcpy(&*budget_, payload.data(), sizeof(int64_t));
      return;
    case FrameKind::kSolution: {
      if (!started) break;
      // The bounds limit only the total: with 3 items, 20 bytes lie within 0..24 but leave a
      // remainder of 4.
      if (payload.size() % sizeof(uint64_t) != 0) {
        fault_ = "a solution of " + std::to_string(payload.size()) + " bytes, not whole indices";
        return;
      }
      std::vector<uint64_t> items(payload.size() / sizeof(uint64_t));
      if (!items.empty()) std::memcpy(items.data(), payload.data(), payload.size());
      scorer_.save(items.data(), items.size());
      return;
    }
    case FrameKind::kInvalidSolution:
      if (!started) break;
      scorer_.count_invalid();
      return;
    case FrameKind::kFinished: {
      if (!started) break;
      uint64_t ok = 0;
      std::memcpy(&ok, payload.data(), sizeof(ok));
      if (ok > 1) {
        fault_ = "a call end whose success word is " + std::to_string(ok);
        return;
      }
      finished_ = true;
      call_ok_ = ok == 1;
      CounterWords words;
      std::memcpy(words, payload.data() + sizeof(ok), sizeof(words));
      final_counters_ = decode_counters(words);
      // The minimum length equals this offset, so without a message substr yields an empty string
      // and does not throw.
      error_message_ = std::string(payload.substr(sizeof(ok) + detail::kCountersBytes));
      return;
    }
    case FrameKind::kHostMemory: {
      // Once, during the call: before its end.
      if (!started || host_memory_) break;
      uint64_t words[4];
      std::memcpy(words, payload.data(), sizeof(words));
      host_memory_ = HostMemoryCheck{static_cast<int64_t>(words[0]), static_cast<int64_t>(words[1]),
                                     words[2], static_cast<int64_t>(words[3])};
      return;
    }
  }
  // Only a break out of the switch leads here; accepted frames have returned.
  fault_ = "a message of kind " + std::to_string(static_cast<uint32_t>(kind)) + " out of its order";
}

}  // namespace vumo_host::detail
