// The message of a std::exception, as metered code may ask it.
//
// In a metered plug-in a call through a pointer reaches only functions of the
// plug-in. An exception the standard library made (std::bad_alloc from a
// failed allocation, std::length_error from a container, ...) has the C++
// runtime's what(), which such a call cannot reach: its message comes
// through the metering runtime, which calls only the what() of the C++
// runtime's own exception classes. The what() of the plug-in's own classes
// is called as it is.
#pragma once

#include <exception>

#if defined(VUMO_METERED) && VUMO_METERED
// Hidden: the runtime is linked into the same plug-in, so the call is direct.
extern "C" __attribute__((visibility("hidden"))) const char* __vumo_standard_exception_what(
    const void* exception);
#endif

namespace vumo {

inline const char* exception_message(const std::exception& exception) noexcept {
#if defined(VUMO_METERED) && VUMO_METERED
  if (const char* text = __vumo_standard_exception_what(&exception)) return text;
#endif
  return exception.what();
}

}  // namespace vumo
