/*
 * Finds how much memory this process may use and words a complaint when a need exceeds it.
 * usable_memory takes the smallest of physical memory and two soft resource limits, asking the
 * system anew at each call; input_file_limit and memory_problem build on its answer. A figure that
 * cannot be obtained counts as kUnbounded, so it never displaces a real one.
 */
#include "vumo_host/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <limits>

namespace vumo_host {
namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
// A parsed JSON number takes up to 16 bytes of values for each byte of its
// text ("1,"), so an input may fill a sixteenth of usable memory.
constexpr uint64_t kInputShare = 16;

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kUnbounded;
  const uint64_t count = static_cast<uint64_t>(pages);
  const uint64_t size = static_cast<uint64_t>(page_size);
  // Dividing first finds a product past 64 bits without computing it; it then saturates instead of
  // wrapping to a small bound.
  return count > kUnbounded / size ? kUnbounded : count * size;
}

uint64_t resource_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnbounded;
  return static_cast<uint64_t>(limit.rlim_cur);
}

std::string bytes_text(uint64_t bytes) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  std::string text = std::to_string(bytes) + " bytes";
  if (bytes >= kGiB) {
    // One decimal, rounded down: the bound is never overstated.
    const uint64_t tenths = bytes / (kGiB / 10);
    text += " (" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GiB)";
  }
  return text;
}

}  // namespace

MemoryLimit usable_memory() {
  MemoryLimit limit{physical_memory(), "physical memory"};
  if (const uint64_t as = resource_limit(RLIMIT_AS); as < limit.bytes) {
    limit = {as, "the address-space limit (RLIMIT_AS)"};
  }
  if (const uint64_t data = resource_limit(RLIMIT_DATA); data < limit.bytes) {
    limit = {data, "the data-segment limit (RLIMIT_DATA)"};
  }
  return limit;
}

// With 16 GiB usable, an input may have 1 GiB.
uint64_t input_file_limit() { return usable_memory().bytes / kInputShare; }

// Returns an empty string when the need fits; a need equal to the limit still fits.
std::string memory_problem(uint64_t needed_bytes, std::string_view what) {
  const MemoryLimit limit = usable_memory();
  if (needed_bytes <= limit.bytes) return {};
  const std::string subject(what);
  // The largest count is taken as a size that overflowed, so no figure is printed for it.
  if (needed_bytes == kUnbounded) return subject + " needs more bytes than 64 bits can count";
  return subject + " needs " + bytes_text(needed_bytes) + ", more than the " +
         bytes_text(limit.bytes) + " of " + limit.source;
}

}  // namespace vumo_host
