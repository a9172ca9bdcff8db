// Small support functions of the native C interface: number text with fixed
// printf formats, float/double array conversions, a few kernels, the
// frequency-domain Hann windows and the platform hooks of the request loop.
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

// dst[dOffset + i] = src[sOffset + i] for i < n, rounded to the nearest float
// (or widened exactly); n < 1 does nothing.
void copyvec_64_32(float *dst, int64_t dOffset, const double *src, int64_t sOffset, int64_t n);
void copyvec_32_64(double *dst, int64_t dOffset, const float *src, int64_t sOffset, int64_t n);

// Sum of a[aOffset + i] * b[bOffset + i] for i < n, one fused multiply-add per
// step in increasing order; 0.0 for n < 1.
double vec_partial_dot(int64_t n, const double *a, int64_t aOffset, const double *b, int64_t bOffset);

// Sum of |a[i] - b[i]| for i < n in increasing order; 0.0 for n < 1.
double distance_manhattan(const double *a, const double *b, int64_t n);

// The Hann window and its time derivative applied in the frequency domain to
// an interleaved half spectrum of n doubles (n / 2 bins, bin 0 first, the
// highest bin last); neighbours beyond either end are taken by conjugate
// symmetry. in and out must be separate arrays. For n < 4 (fewer than two
// bins) the windowed spectrum is 0.5 * in and its derivative 0.
void window_post_hann(const double *in, double *out, int64_t n);
void window_post_hann_deriv(const double *in, double *out, int64_t n);
// Bin k (re, im) of window_post_hann_deriv's output, computed alone, to the
// same bits: for an analysis that needs the derivative at a few bins only.
// n even, 0 <= k < n / 2.
void window_post_hann_deriv_bin(const double *in, int64_t n, int64_t k, double *out);

// Platform flags of the request loop: the platform the program runs on.
int is_windows_ish(void);
int is_mac_ish(void);
// 0: the request loop reads standard input itself; the three functions below
// are not provided here and end the process with a message if called.
int are_stdin_functions_implemented(void);
int can_read_from_stdin(void);
int is_stdin_at_eof(void);
char *read_line_from_stdin(void);
// Called once before the request loop reads any input; nothing to prepare.
void rrloop_system_init(void);
// Passes one text to the system log.
void write_to_syslog(const char *text);

#ifdef __cplusplus
}
#endif
