#include "native/FFT.h"

#include "native/FFTImplementations.h"
#include "native/NativeExceptions.h"
#include "native/platform/RealFFT.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>

namespace kestrum {

namespace {

// Size constraints of an implementation: bit 0, the size must be even;
// bit 1, the size must be a power of two.
constexpr int evenSize = 1;
constexpr int powerOfTwoSize = 2;

// The implementations built in, with their constraints.
std::map<std::string, int> registry() { return {{"vdsp", evenSize | powerOfTwoSize}, {"dft", 0}}; }

// Empty: the choice is made by size alone.
std::string defaultImplementation;

std::unique_ptr<FFTImpl> construct(const std::string &name, int size) {
    if (name == "vdsp") return FFTs::makeAccelerated(size);
    if (name == "dft") return FFTs::makePlainDFT(size);
    std::cerr << "FFT::FFT(" << size << "): ERROR: implementation " << name << " is not compiled in" << std::endl;
    std::abort();
}

// Writes the two lines of a missing array argument; false when it is missing.
bool present(const void *p, const char *name) {
    if (p) return true;
    std::cerr << "FFT: ERROR: Null argument " << name << std::endl;
    std::cerr << "FFT: Would be throwing NullArgument here, if exceptions were not disabled" << std::endl;
    return false;
}

}  // namespace

FFT::FFT(int size, int debugLevel) {
    if (size < 0) throw NativeException(NativeFailureKind::InvalidSize, "negative FFT size");
    const int bits = std::popcount(static_cast<uint32_t>(size));
    const bool odd = size % 2 != 0;
    const auto impls = registry();
    std::string chosen;

    if (!defaultImplementation.empty()) {
        auto i = impls.find(defaultImplementation);
        if (i == impls.end()) {
            std::cerr << "WARNING: ksfft: Default implementation \"" << defaultImplementation
                      << "\" is not compiled in" << std::endl;
        } else {
            const int c = i->second;
            // A power-of-two implementation is not given size 0.
            const bool refused = ((c & powerOfTwoSize) && bits != 1) || (odd && (c & evenSize));
            if (!refused) chosen = defaultImplementation;
        }
    }

    if (chosen.empty()) {
        for (const char *name : {"ipp", "vdsp", "sleef", "fftw", "builtin", "kissfft"}) {
            auto i = impls.find(name);
            if (i == impls.end()) continue;
            const int c = i->second;
            if ((c & evenSize) && odd) continue;
            if ((c & powerOfTwoSize) && (size < 4 || bits > 1)) continue;
            chosen = name;
            break;
        }
    }

    if (chosen.empty()) {
        std::cerr << "WARNING: ksfft: No compiled-in implementation supports size " << size
                  << ", falling back to slow DFT" << std::endl;
        chosen = "dft";
    }

    if (debugLevel >= 1) std::cerr << "FFT::FFT(" << size << "): using implementation: " << chosen << std::endl;

    d = construct(chosen, size);
}

FFT::~FFT() = default;

void FFT::forward(const double *realIn, double *realOut, double *imagOut) {
    if (present(realIn, "realIn") && present(realOut, "realOut") && present(imagOut, "imagOut"))
        d->forward(realIn, realOut, imagOut);
}
void FFT::forwardInterleaved(const double *realIn, double *complexOut) {
    if (present(realIn, "realIn") && present(complexOut, "complexOut")) d->forwardInterleaved(realIn, complexOut);
}
void FFT::forwardPolar(const double *realIn, double *magOut, double *phaseOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut") && present(phaseOut, "phaseOut"))
        d->forwardPolar(realIn, magOut, phaseOut);
}
void FFT::forwardMagnitude(const double *realIn, double *magOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut")) d->forwardMagnitude(realIn, magOut);
}
void FFT::forwardComplete(const double *realIn, double *realOut, double *imagOut) {
    forward(realIn, realOut, imagOut);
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
        complexOut[2 * k] = complexOut[2 * (n - k)];
        complexOut[2 * k + 1] = -complexOut[2 * (n - k) + 1];
    }
}
void FFT::forward(const float *realIn, float *realOut, float *imagOut) {
    if (present(realIn, "realIn") && present(realOut, "realOut") && present(imagOut, "imagOut"))
        d->forward(realIn, realOut, imagOut);
}
void FFT::forwardInterleaved(const float *realIn, float *complexOut) {
    if (present(realIn, "realIn") && present(complexOut, "complexOut")) d->forwardInterleaved(realIn, complexOut);
}
void FFT::forwardPolar(const float *realIn, float *magOut, float *phaseOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut") && present(phaseOut, "phaseOut"))
        d->forwardPolar(realIn, magOut, phaseOut);
}
void FFT::forwardMagnitude(const float *realIn, float *magOut) {
    if (present(realIn, "realIn") && present(magOut, "magOut")) d->forwardMagnitude(realIn, magOut);
}

void FFT::inverse(const double *realIn, const double *imagIn, double *realOut) {
    if (present(realIn, "realIn") && present(imagIn, "imagIn") && present(realOut, "realOut"))
        d->inverse(realIn, imagIn, realOut);
}
void FFT::inverseInterleaved(const double *complexIn, double *realOut) {
    if (present(complexIn, "complexIn") && present(realOut, "realOut")) d->inverseInterleaved(complexIn, realOut);
}
void FFT::inversePolar(const double *magIn, const double *phaseIn, double *realOut) {
    if (present(magIn, "magIn") && present(phaseIn, "phaseIn") && present(realOut, "realOut"))
        d->inversePolar(magIn, phaseIn, realOut);
}
void FFT::inverseCepstral(const double *magIn, double *cepOut) {
    if (present(magIn, "magIn") && present(cepOut, "cepOut")) d->inverseCepstral(magIn, cepOut);
}
void FFT::inverse(const float *realIn, const float *imagIn, float *realOut) {
    if (present(realIn, "realIn") && present(imagIn, "imagIn") && present(realOut, "realOut"))
        d->inverse(realIn, imagIn, realOut);
}
void FFT::inverseInterleaved(const float *complexIn, float *realOut) {
    if (present(complexIn, "complexIn") && present(realOut, "realOut")) d->inverseInterleaved(complexIn, realOut);
}
void FFT::inversePolar(const float *magIn, const float *phaseIn, float *realOut) {
    if (present(magIn, "magIn") && present(phaseIn, "phaseIn") && present(realOut, "realOut"))
        d->inversePolar(magIn, phaseIn, realOut);
}
void FFT::inverseCepstral(const float *magIn, float *cepOut) {
    if (present(magIn, "magIn") && present(cepOut, "cepOut")) d->inverseCepstral(magIn, cepOut);
}

void FFT::magnitudes(const double *spectrum, int bins, double *out) {
    platform::RealFFT<double>::magnitudes(spectrum, bins, out);
}
void FFT::magnitudes(const double *spectrum, int bins, double factor, double *out) {
    platform::RealFFT<double>::magnitudes(spectrum, bins, factor, out);
}

int FFT::getSize() const { return d->getSize(); }
int FFT::getSupportedPrecisions() const { return d->getSupportedPrecisions(); }
void FFT::initFloat() { d->initFloat(); }
void FFT::initDouble() { d->initDouble(); }

std::set<std::string> FFT::getImplementations() {
    std::set<std::string> names;
    for (const auto &entry : registry()) names.insert(entry.first);
    return names;
}

std::string FFT::getDefaultImplementation() { return defaultImplementation; }

void FFT::setDefaultImplementation(const std::string &name) {
    if (name.empty() || registry().count(name)) {
        defaultImplementation = name;
        return;
    }
    std::cerr << "WARNING: ksfft: setDefaultImplementation: "
              << "requested implementation \"" << name << "\" is not compiled in" << std::endl;
}

}  // namespace kestrum
