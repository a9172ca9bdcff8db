// The one instruction-set policy of the program's wide kernels.
//
// A kernel with wider forms has one form per level (a form of its own, or
// the next narrower one's) and calls simd::pick, which runs the form of the
// process's level: the widest the processor has, capped by the environment
// variable KS_SIMD_MAX:
//   scalar   the baseline build only (SSE2 on x86-64)
//   avx2     at most AVX2 with FMA
//   native   the widest the processor has (also when the variable is unset)
// An unknown value is reported on stderr when the process starts and caps
// at scalar: whoever set a cap wanted fewer instructions, never more, and
// every level gives the same bits, only the speed differs.
//
// Every form of a kernel gives the scalar form's bits; tests run each level
// the process may use (simd::usable) against the scalar form. The level is a
// fact of the machine and the environment, read once per process at its
// first use and never changed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

// Attributes of the forms built for a level. Each level includes the
// narrower ones; with products never contracted (the build's
// -ffp-contract=off) a plain loop rounds alike at every level.
#if defined(__x86_64__)
#define KS_SIMD_AVX2 __attribute__((target("avx2,fma,popcnt")))
#define KS_SIMD_AVX512 __attribute__((target("avx512f,avx2,fma,popcnt")))
#else
#define KS_SIMD_AVX2
#define KS_SIMD_AVX512
#endif

namespace foundation::simd {

enum class Level { Scalar, Avx2, Avx512 };

inline constexpr Level allLevels[] = {Level::Scalar, Level::Avx2, Level::Avx512};

inline const char *name(Level level) {
    switch (level) {
    case Level::Avx2: return "avx2";
    case Level::Avx512: return "avx512";
    case Level::Scalar: break;
    }
    return "scalar";
}

// The widest level the processor runs.
inline Level processorLevel() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("popcnt");
    if (avx2 && __builtin_cpu_supports("avx512f")) return Level::Avx512;
    if (avx2) return Level::Avx2;
#endif
    return Level::Scalar;
}

// A value of KS_SIMD_MAX: the cap, and whether the value was understood
// (null, empty or "native" is no cap).
struct Cap {
    Level level;
    bool understood;
};

inline Cap readCap(const char *value) {
    if (!value || !*value || std::strcmp(value, "native") == 0) return {Level::Avx512, true};
    if (std::strcmp(value, "avx2") == 0) return {Level::Avx2, true};
    if (std::strcmp(value, "scalar") == 0) return {Level::Scalar, true};
    return {Level::Scalar, false};
}

inline Level capped(Level processor, Cap cap) { return cap.level < processor ? cap.level : processor; }

// The level for a value of KS_SIMD_MAX on a processor of the given level;
// an unknown value is reported on stderr.
inline Level levelFor(const char *value, Level processor) {
    const Cap cap = readCap(value);
    if (!cap.understood) {
        std::fprintf(stderr, "KS_SIMD_MAX: unknown value \"%s\" (scalar, avx2 or native); using scalar kernels\n",
                     value);
        std::fflush(stderr);
    }
    return capped(processor, cap);
}

// The level of this process.
inline Level level() {
    static const Level once = levelFor(std::getenv("KS_SIMD_MAX"), processorLevel());
    return once;
}

// The levels this process may run, narrowest first.
inline std::vector<Level> usable() {
    std::vector<Level> out;
    for (Level l : allLevels)
        if (l <= level()) out.push_back(l);
    return out;
}

// The form for `at`: the widest given form not above it. A form may be null
// where a kernel has none of its own at that level; the scalar form never is.
template <typename F>
F pick(Level at, F scalar, std::type_identity_t<F> avx2, std::type_identity_t<F> avx512) {
    if (at >= Level::Avx512 && avx512) return avx512;
    if (at >= Level::Avx2 && avx2) return avx2;
    return scalar;
}

template <typename F>
F pick(F scalar, std::type_identity_t<F> avx2, std::type_identity_t<F> avx512) {
    return pick(level(), scalar, avx2, avx512);
}

}  // namespace foundation::simd
