// Conversions of host-supplied doubles that stay defined for every input.
#pragma once

#include <stdint.h>

// Whether v truncated toward zero fits a 32-bit signed integer. False for NaN and infinities.
inline bool FitsInt32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// v truncated toward zero, saturated at the int32 limits; NaN gives 0.
inline int32_t TruncateToInt32(double v) {
    if (FitsInt32(v)) return static_cast<int32_t>(v);
    if (v != v) return 0;
    return v < 0 ? INT32_MIN : INT32_MAX;
}
