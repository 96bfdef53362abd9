// Whether this build runs under a sanitizer. The sanitizers reserve terabytes
// of address space when the process starts and map more as it runs, so tests
// that lower a process's memory limits cannot run under them.
#pragma once

namespace vumo_testing {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vumo_testing
