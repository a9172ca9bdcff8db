// Small support functions of the native C interface: number text with fixed
// printf formats and the like.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Each writes the text of x into dst (at most n - 1 characters and a NUL when
// n > 0) and returns the length of the full text. NaN is always written "nan".
int string_from_double(char *dst, int n, double x);   // "%.6lg"
int string_from_float(char *dst, int n, float x);     // "%.6g", widened to double
int string_from_int64(char *dst, int n, int64_t x);   // "%lld"

#ifdef __cplusplus
}
#endif
