// Conversions of host-supplied numbers that stay defined for every input.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

// A count read from a record or handed over by the host, kept to 0 .. limit: the table it walks
// has limit entries, whatever the count says.
inline int32_t Bounded(int32_t count, int32_t limit) {
    if (count < 0) return 0;
    return count < limit ? count : limit;
}

// |v|, in one SSE2 instruction on every target. MinGW's math.h defines fabs for i686 as the x87
// instruction, which takes the value out of the SSE registers and back through memory.
inline double Magnitude(double v) { return __builtin_fabs(v); }

// Whether v truncated toward zero fits a 32-bit signed integer. False for NaN and infinities.
inline bool FitsInt32(double v) { return v > -2147483649.0 && v < 2147483648.0; }

// v truncated toward zero, saturated at the int32 limits; NaN gives 0.
inline int32_t TruncateToInt32(double v) {
    if (FitsInt32(v)) return static_cast<int32_t>(v);
    if (v != v) return 0;
    return v < 0 ? INT32_MIN : INT32_MAX;
}

// v truncated toward zero into *out when it fits a 32-bit signed integer; false, *out untouched,
// when it does not (NaN and infinities included). One SSE2 conversion, defined for every input:
// out of range it yields INT32_MIN, and only that result needs the range test.
inline bool TruncateFitting(double v, int32_t *out) {
    const int32_t t = _mm_cvttsd_si32(_mm_set_sd(v));
    if (t == INT32_MIN && !FitsInt32(v)) return false;
    *out = t;
    return true;
}
