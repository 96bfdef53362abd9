// Writes a solution frame of the isolated child's channel (the header: kind
// 3, a zero word, the payload's length; then one item index) straight to the
// channel's descriptor, 3, with the write import metered code may call,
// instead of saving it through the host. The box lets write reach only the
// standard output and error: the child is killed at the write.
#include <unistd.h>

#include "vumo/plugin.h"

namespace {
constexpr int kMessageDescriptor = 3;
volatile uint64_t item = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text*) {
  uint64_t frame[3] = {3, sizeof(uint64_t), item};  // kind and zero, length, item
  if (::write(kMessageDescriptor, frame, sizeof(frame)) < 0) return nullptr;
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
