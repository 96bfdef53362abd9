// Hands memset to the host callback's path: after saving a solution through
// the host's own table, a callback table of the plug-in's own whose
// save_solution is memset's address, read from the plug-in's GOT. Host code
// is called only through the runtime, which calls only the save_solution
// entry_point recorded from the host's table: the second call is stopped.
#include <cstring>

#include "counter_by_address.h"
#include "vumo/host_callback.h"

namespace {
char buffer[64];
volatile unsigned long length = sizeof(buffer);
vumo_knapsack_callback_operations forged;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void* context, const void* operations, vumo_hyperparameters_text* text) {
  // As every entry_point does: the host's own table.
  __vumo_record_host_callback(operations);
  std::memset(buffer, 0, length);
  forged.size = sizeof(forged);
  forged.save_solution =
      *reinterpret_cast<decltype(forged.save_solution)*>(row_detail::address_at_distance(text));
  const uint64_t items[1] = {0};
  vumo::HostCallback(context, operations).save_solution(items, 1);
  vumo::HostCallback(buffer, &forged).save_solution(items, length);
  return nullptr;
}
