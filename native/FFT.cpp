/*
 * Gives one FFT facade over two real-FFT implementations held in a variant: an accelerated one
 * that needs an even power-of-two size, and a plain DFT that takes any size. The implementation is
 * chosen once, at construction. A namespace-wide default set by setDefaultImplementation is used
 * when it takes the size; otherwise the accelerated one is used, and failing that the DFT, with a
 * warning. Every transform first checks its arrays for null, reporting each missing one on
 * standard error and skipping the work, then dispatches through std::visit. Changing the default
 * affects only FFT objects built afterwards.
 */
#include "native/FFT.h"

#include "native/NativeExceptions.h"
#include "native/platform/RealFFT.h"

#include <bit>
#include <cstdint>
#include <iostream>
#include <optional>

namespace kestrum {

namespace {

// Size constraints of an implementation: bit 0, the size must be even;
// bit 1, the size must be a power of two.
constexpr int evenSize = 1;
// Constraints combine as bits, so the accelerated entry's 3 requires both an even size and a power
// of two.
constexpr int powerOfTwoSize = 2;

// The implementations built in, in the order of the variant the facade holds.
enum class Kind { Accelerated, PlainDFT };

struct Entry {
    const char *name;
    int constraint;
    Kind kind;
};

// entryOf indexes this array by the Kind's value, so the entries must stay in the order of the
// enumerators: Accelerated is 0, "vdsp", and PlainDFT is 1, "dft".
constexpr Entry entries[] = {{"vdsp", evenSize | powerOfTwoSize, Kind::Accelerated}, {"dft", 0, Kind::PlainDFT}};

const Entry &entryOf(Kind kind) { return entries[static_cast<int>(kind)]; }

// Matches names exactly; an unknown name gives nullopt, which setDefaultImplementation turns into
// a warning.
std::optional<Kind> kindNamed(const std::string &name) {
    for (const Entry &e : entries)
        if (name == e.name) return e.kind;
    return std::nullopt;
}

// Empty: the choice is made by size alone. Only setDefaultImplementation
// changes it, and only to an implementation built in.
std::optional<Kind> defaultImplementation;

// Whether the implementation takes the size. A power-of-two implementation
// chosen by size alone takes the sizes from 4 upward; named as the default it
// takes 2 as well (but never 0).
bool takes(const Entry &e, int size, bool asDefault) {
    // Examples: 8 passes, being even with one set bit and at least 4. 12 fails the popcount. 2
    // passes only as the default. 0 has no set bit and never passes. Odd sizes fail at this first
    // line.
    if ((e.constraint & evenSize) && size % 2 != 0) return false;
    if (!(e.constraint & powerOfTwoSize)) return true;
    return std::popcount(static_cast<uint32_t>(size)) == 1 && (asDefault || size >= 4);
}

// The default where it takes the size; otherwise the accelerated
// implementation where it does; otherwise the plain DFT, after a warning.
Kind choose(int size) {
    // With "dft" as the default every size goes to the DFT, without a warning. With "vdsp" as the
    // default and size 6, both checks fail and the DFT is used after the warning.
    if (defaultImplementation && takes(entryOf(*defaultImplementation), size, true)) return *defaultImplementation;
    if (takes(entryOf(Kind::Accelerated), size, false)) return Kind::Accelerated;
    std::cerr << "WARNING: ksfft: No compiled-in implementation supports size " << size
              << ", falling back to slow DFT" << std::endl;
    return Kind::PlainDFT;
}

// Writes the two lines of a missing array argument; false when it is missing.
bool present(const void *p, const char *name) {
    // A false result makes the caller skip the transform entirely, so its outputs keep their
    // previous contents.
    if (p) return true;
    std::cerr << "FFT: ERROR: Null argument " << name << std::endl;
    std::cerr << "FFT: Would be throwing NullArgument here, if exceptions were not disabled" << std::endl;
    return false;
}

}  // namespace

FFT::Implementation FFT::implementationFor(int size, int debugLevel) {
    // The throw happens before choose, so takes never sees a negative size.
    if (size < 0) throw NativeException(FailureKind::InvalidSize, "negative FFT size");
    const Kind kind = choose(size);
    if (debugLevel >= 1)
        std::cerr << "FFT::FFT(" << size << "): using implementation: " << entryOf(kind).name << std::endl;
    // The variant alternative is picked by type here, not through the Kind's index.
    if (kind == Kind::Accelerated) return Implementation(std::in_place_type<FFTs::D_VDSP>, size);
    return Implementation(std::in_place_type<FFTs::D_DFT>, size);
}

FFT::FFT(int size, int debugLevel) : m_impl(implementationFor(size, debugLevel)) {}

FFT::~FFT() = default;

void FFT::forward(const double *realIn, double *realOut, double *imagOut) {
    if (present(realIn, "realIn") && present(realOut, "realOut") && present(imagOut, "imagOut"))
        std::visit([&](auto &impl) { impl.forward(realIn, realOut, imagOut); }, m_impl);
}
void FFT::forwardInterleaved(const double *realIn, double *complexOut) {
    if (present(realIn, "realIn") && present(complexOut, "complexOut"))
        std::visit([&](auto &impl) { impl.forwardInterleaved(realIn, complexOut); }, m_impl);
}
void FFT::forwardPolar(const double *realIn, double *magOut, double *phaseOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut") && present(phaseOut, "phaseOut"))
        std::visit([&](auto &impl) { impl.forwardPolar(realIn, magOut, phaseOut); }, m_impl);
}
void FFT::forwardMagnitude(const double *realIn, double *magOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut"))
        std::visit([&](auto &impl) { impl.forwardMagnitude(realIn, magOut); }, m_impl);
}
void FFT::forwardComplete(const double *realIn, double *realOut, double *imagOut) {
    // forward writes bins 0 to n/2; the loop mirrors the rest by conjugate symmetry. For n = 8,
    // bins 5, 6 and 7 copy bins 3, 2 and 1 with the imaginary part negated.
    forward(realIn, realOut, imagOut);
    // forward has already reported the missing array; returning here keeps the mirror loop from
    // writing through a null pointer.
    if (!realOut || !imagOut) return;
    const int n = getSize();
    for (int k = n / 2 + 1; k < n; ++k) {
        realOut[k] = realOut[n - k];
        imagOut[k] = -imagOut[n - k];
    }
}
void FFT::forwardInterleavedComplete(const double *realIn, double *complexOut) {
    forwardInterleaved(realIn, complexOut);
    if (!complexOut) return;
    const int n = getSize();
    for (int k = n / 2 + 1; k < n; ++k) {
        // Same mirroring, with bin k stored as the pair at 2k (real) and 2k + 1 (imaginary).
        complexOut[2 * k] = complexOut[2 * (n - k)];
        complexOut[2 * k + 1] = -complexOut[2 * (n - k) + 1];
    }
}
// The float overloads repeat the same checks and dispatch on the same held implementation.
void FFT::forward(const float *realIn, float *realOut, float *imagOut) {
    if (present(realIn, "realIn") && present(realOut, "realOut") && present(imagOut, "imagOut"))
        std::visit([&](auto &impl) { impl.forward(realIn, realOut, imagOut); }, m_impl);
}
void FFT::forwardInterleaved(const float *realIn, float *complexOut) {
    if (present(realIn, "realIn") && present(complexOut, "complexOut"))
        std::visit([&](auto &impl) { impl.forwardInterleaved(realIn, complexOut); }, m_impl);
}
void FFT::forwardPolar(const float *realIn, float *magOut, float *phaseOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut") && present(phaseOut, "phaseOut"))
        std::visit([&](auto &impl) { impl.forwardPolar(realIn, magOut, phaseOut); }, m_impl);
}
void FFT::forwardMagnitude(const float *realIn, float *magOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut"))
        std::visit([&](auto &impl) { impl.forwardMagnitude(realIn, magOut); }, m_impl);
}

void FFT::inverse(const double *realIn, const double *imagIn, double *realOut) {
    if (present(realIn, "realIn") && present(imagIn, "imagIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inverse(realIn, imagIn, realOut); }, m_impl);
}
void FFT::inverseInterleaved(const double *complexIn, double *realOut) {
    if (present(complexIn, "complexIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inverseInterleaved(complexIn, realOut); }, m_impl);
}
void FFT::inversePolar(const double *magIn, const double *phaseIn, double *realOut) {
    if (present(magIn, "magIn") && present(phaseIn, "phaseIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inversePolar(magIn, phaseIn, realOut); }, m_impl);
}
// Dispatches like the other inverses; the cepstral computation itself belongs to the held
// implementation.
void FFT::inverseCepstral(const double *magIn, double *cepOut) {
    if (present(magIn, "magIn") && present(cepOut, "cepOut"))
        std::visit([&](auto &impl) { impl.inverseCepstral(magIn, cepOut); }, m_impl);
}
void FFT::inverse(const float *realIn, const float *imagIn, float *realOut) {
    if (present(realIn, "realIn") && present(imagIn, "imagIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inverse(realIn, imagIn, realOut); }, m_impl);
}
void FFT::inverseInterleaved(const float *complexIn, float *realOut) {
    if (present(complexIn, "complexIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inverseInterleaved(complexIn, realOut); }, m_impl);
}
void FFT::inversePolar(const float *magIn, const float *phaseIn, float *realOut) {
    if (present(magIn, "magIn") && present(phaseIn, "phaseIn") && present(realOut, "realOut"))
        std::visit([&](auto &impl) { impl.inversePolar(magIn, phaseIn, realOut); }, m_impl);
}
void FFT::inverseCepstral(const float *magIn, float *cepOut) {
    if (present(magIn, "magIn") && present(cepOut, "cepOut"))
        std::visit([&](auto &impl) { impl.inverseCepstral(magIn, cepOut); }, m_impl);
}

void FFT::magnitudes(const double *spectrum, int bins, double *out) {
    // Bypasses m_impl and goes straight to the platform routine, so the result does not depend on
    // which implementation was chosen.
    platform::RealFFT<double>::magnitudes(spectrum, bins, out);
}
void FFT::magnitudes(const double *spectrum, int bins, double factor, double *out) {
    platform::RealFFT<double>::magnitudes(spectrum, bins, factor, out);
}

int FFT::getSize() const {
    return std::visit([](const auto &impl) { return impl.size(); }, m_impl);
}
int FFT::getSupportedPrecisions() const {
    // Reports the precisions member of whichever implementation the variant holds.
    return std::visit([](const auto &impl) { return impl.precisions; }, m_impl);
}
void FFT::initFloat() {
    std::visit([](auto &impl) { impl.initFloat(); }, m_impl);
}
void FFT::initDouble() {
    std::visit([](auto &impl) { impl.initDouble(); }, m_impl);
}

std::set<std::string> FFT::getImplementations() {
    std::set<std::string> names;
    // Lists every built-in name, whatever sizes each takes; std::set returns them sorted.
    for (const Entry &e : entries) names.insert(e.name);
    return names;
}

std::string FFT::getDefaultImplementation() {
    // Returns the empty string when no default is set, the same value that
    // setDefaultImplementation accepts to clear one.
    return defaultImplementation ? entryOf(*defaultImplementation).name : "";
}

void FFT::setDefaultImplementation(const std::string &name) {
    // An empty name clears the default and a known name replaces it; an unknown name only warns,
    // leaving any previous default in place.
    if (name.empty()) {
        defaultImplementation.reset();
    } else if (const auto kind = kindNamed(name)) {
        defaultImplementation = kind;
    } else {
        std::cerr << "WARNING: ksfft: setDefaultImplementation: "
                  << "requested implementation \"" << name << "\" is not compiled in" << std::endl;
    }
}

}  // namespace kestrum
