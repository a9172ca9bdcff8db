// Raw payload output: 32-bit floats written straight to standard output
// (file descriptor 1) with the unbuffered write, in the machine's byte order,
// with no header or terminator. Callers flush their own buffered output
// first. Interrupted and partial writes are resumed, and a full non-blocking
// output is waited for, until every byte is out; any other failure writes
// "ERROR: write failed in rr_dump_buffer (errno = N)" to standard error and
// the result tells how many whole elements went out.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes count elements of elementSize bytes; returns the whole elements written.
int64_t rr_dump_buffer(const void *buffer, int64_t elementSize, int64_t count);
// Writes the n values as 32-bit floats (nearest); returns the floats written.
int64_t rr_dump_doubles_as_floats(const double *values, int64_t n);
// Converts the n values into dst as 32-bit floats (nearest) and returns dst.
float *rr_pack_reals(const double *values, int64_t n, float *dst);

#ifdef __cplusplus
}
#endif
