// The budget tests and fuzz checks give a plug-in when exhaustion is not what
// they test.
#pragma once

#include <cstdint>

namespace vumo_testing {

// Far more than any call of a test or fuzz input spends, so exhaustion never
// ends a call that was not meant to end.
inline constexpr int64_t kAmpleFuel = int64_t{1} << 60;

}  // namespace vumo_testing
