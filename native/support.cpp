#include "native/ks_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// glibc writes "-nan" for the NaN that 0.0/0.0 yields on x86; every text form
// of the system writes "nan" whatever the sign bit.
int writeNan(char *dst, int n) {
    if (n > 0) {
        std::snprintf(dst, static_cast<size_t>(n), "%s", "nan");
    }
    return 3;
}

}  // namespace

extern "C" int string_from_double(char *dst, int n, double x) {
    if (std::isnan(x)) return writeNan(dst, n);
    return std::snprintf(dst, n > 0 ? static_cast<size_t>(n) : 0, "%.6lg", x);
}

extern "C" int string_from_float(char *dst, int n, float x) {
    if (std::isnan(x)) return writeNan(dst, n);
    return std::snprintf(dst, n > 0 ? static_cast<size_t>(n) : 0, "%.6g", static_cast<double>(x));
}

extern "C" int string_from_int64(char *dst, int n, int64_t x) {
    return std::snprintf(dst, n > 0 ? static_cast<size_t>(n) : 0, "%lld", static_cast<long long>(x));
}
