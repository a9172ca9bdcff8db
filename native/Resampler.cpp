#include "native/Resampler.h"
#include "native/NativeExceptions.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace kestrum {

class Resampler::Impl {
public:
    virtual ~Impl() = default;
    virtual int resample(float *const *out, int outSpace, const float *const *in, int inFrames, double ratio,
                         bool final) = 0;
    virtual int resampleInterleaved(float *out, int outSpace, const float *in, int inFrames, double ratio,
                                    bool final) = 0;
    virtual int getChannelCount() const = 0;
    virtual double getEffectiveRatio(double ratio) const = 0;
    virtual void reset() = 0;
};

namespace {

// Nearest integer, halves away from zero.
int64_t nearest(double x) { return static_cast<int64_t>(std::llround(x)); }

}  // namespace

Rational pickNearestRational(double ratio, int maxDenominator) {
    const double m = maxDenominator;
    double ln = 0, ld = 1, un = 1, ud = 0;        // lower and upper bounds
    double pln = 0, pld = 1, pun = 1, pud = 0;    // the bounds before the last step
    auto result = [](double n, double d) { return Rational{static_cast<int64_t>(n), static_cast<int64_t>(d)}; };
    if (maxDenominator >= 1) {
        do {
            const double mn = ln + un, md = ld + ud;
            const double mediant = mn / md;
            if (std::fabs(ratio - mediant) < 1e-9) {
                if (md <= m) return result(mn, md);
                return ud > ld ? result(un, ud) : result(ln, ld);
            }
            if (mediant < ratio) {
                pln = ln, pld = ld;
                ln = mn, ld = md;
            } else {
                pun = un, pud = ud;
                un = mn, ud = md;
            }
        } while (ld <= m && ud <= m);
    }
    const bool upperNearer = pud != 0 && std::fabs(ratio - pun / pud) < std::fabs(ratio - pln / pld);
    return upperNearer ? result(pun, pud) : result(pln, pld);
}

namespace Resamplers {

// The speexdsp resampler. Multi-channel blocks given as separate channels are
// interleaved through two buffers that only grow.
class D_Speex : public Resampler::Impl {
public:
    D_Speex(Resampler::Quality quality, int channels, double initialSampleRate, int maxBufferSize)
        : m_initialSampleRate(initialSampleRate), m_channels(channels) {
        m_speexQuality = quality == Resampler::Best ? 10 : quality == Resampler::Fastest ? 0 : 4;
        m_state = newState();
        if (!m_state) throw NativeException(FailureKind::ImplementationError, "no resampler state");
        if (maxBufferSize >= 1 && channels >= 2) {
            m_interleavedIn.resize(static_cast<size_t>(channels) * static_cast<size_t>(maxBufferSize));
            m_interleavedOut.resize(m_interleavedIn.size() * 2);
        }
    }

    ~D_Speex() override { speex_resampler_destroy(m_state); }

    int resample(float *const *out, int outSpace, const float *const *in, int inFrames, double ratio,
                 bool final) override {
        if (!prepare(ratio, inFrames, outSpace)) return 0;
        if (m_channels == 1) return doResample(in[0], inFrames, out[0], outSpace, ratio, final);
        const size_t c = static_cast<size_t>(m_channels);
        const size_t inFloats = c * static_cast<size_t>(inFrames);
        const size_t outFloats = c * static_cast<size_t>(outSpace);
        if (m_interleavedIn.size() < inFloats) m_interleavedIn.resize(inFloats);
        if (m_interleavedOut.size() < outFloats) m_interleavedOut.resize(outFloats);
        for (int i = 0; i < inFrames; ++i) {
            for (size_t ch = 0; ch < c; ++ch) m_interleavedIn[i * c + ch] = in[ch][i];
        }
        const int produced =
            doResample(m_interleavedIn.data(), inFrames, m_interleavedOut.data(), outSpace, ratio, final);
        for (int i = 0; i < produced; ++i) {
            for (size_t ch = 0; ch < c; ++ch) out[ch][i] = m_interleavedOut[i * c + ch];
        }
        return produced;
    }

    int resampleInterleaved(float *out, int outSpace, const float *in, int inFrames, double ratio,
                            bool final) override {
        if (!prepare(ratio, inFrames, outSpace)) return 0;
        return doResample(in, inFrames, out, outSpace, ratio, final);
    }

    int getChannelCount() const override { return m_channels; }

    double getEffectiveRatio(double ratio) const override { return ratio; }

    // A new chain starts from a state as fresh as a new resampler's. Clearing
    // the library's memory is not enough: once it has run, a later change of
    // filter length keeps part of the old memory as pending input for every
    // channel but the first.
    void reset() override {
        m_lastRatio = -1.0;
        m_initial = true;
        m_expectedOut = 0.0;
        m_producedOut = 0;
        if (SpeexResamplerState *fresh = newState()) {
            speex_resampler_destroy(m_state);
            m_state = fresh;
        } else {
            speex_resampler_reset_mem(m_state);
        }
    }

private:
    // A library state at 1:1 for this resampler's channels and quality; null
    // after an error line when the library cannot make one.
    SpeexResamplerState *newState() const {
        const auto rate = static_cast<spx_uint32_t>(nearest(m_initialSampleRate));
        int err = 0;
        SpeexResamplerState *st = speex_resampler_init_frac(static_cast<spx_uint32_t>(m_channels), 1, 1, rate, rate,
                                                            m_speexQuality, &err);
        if (err == RESAMPLER_ERR_SUCCESS && st) return st;
        std::cerr << "Resampler::Resampler: failed to create Speex resampler" << std::endl;
        if (st) speex_resampler_destroy(st);
        return nullptr;
    }

    // Checks the block's arguments and sets the ratio when it changed.
    bool prepare(double ratio, int inFrames, int outSpace) {
        const double toRate = m_initialSampleRate * ratio;
        if (!(ratio > 0.0) || !std::isfinite(toRate) || nearest(toRate) < 1 || nearest(toRate) > INT_MAX) {
            std::cerr << "Resampler::resample: invalid ratio " << ratio << std::endl;
            return false;
        }
        if (inFrames < 0 || outSpace < 0) {
            std::cerr << "Resampler::resample: negative frame count" << std::endl;
            return false;
        }
        if (ratio != m_lastRatio) setRatio(ratio);
        return true;
    }

    void setRatio(double ratio) {
        const int maxDenominator = ratio > 1.0 ? static_cast<int>(std::ceil(48000.0 / ratio)) : 48000;
        const Rational r = pickNearestRational(ratio, maxDenominator);
        if (r.num <= 0 || r.den <= 0) {
            std::cerr << "Resampler::setRatio: Internal error: numerator or denominator < 0 (" << r.num << "/"
                      << r.den << ")" << std::endl;
            return;
        }
        const int64_t fromRate = nearest(m_initialSampleRate);
        const int64_t toRate = nearest(m_initialSampleRate * ratio);
        // The library's ratio is input over output: den/num.
        const int err = speex_resampler_set_rate_frac(m_state, static_cast<spx_uint32_t>(r.den),
                                                      static_cast<spx_uint32_t>(r.num),
                                                      static_cast<spx_uint32_t>(fromRate),
                                                      static_cast<spx_uint32_t>(toRate));
        if (err != RESAMPLER_ERR_SUCCESS) {
            std::cerr << "Resampler::Resampler: failed to set rate on Speex resampler"
                      << " (with ratio = " << ratio << " [ratio-1 = " << ratio - 1 << "], denom = " << r.den
                      << ", num = " << r.num << ", fromRate = " << fromRate << ", toRate = " << toRate
                      << ", err = " << err << ")" << std::endl;
        }
        m_lastRatio = ratio;
        if (m_initial) {
            // The first output is not delayed by the filter's latency.
            speex_resampler_skip_zeros(m_state);
            m_initial = false;
        }
    }

    // Processes one block; on the final block, feeds silence until the
    // chain's output reaches its input length times the ratio, so that the
    // tail of the input comes out.
    int doResample(const float *in, int inFrames, float *out, int outSpace, double ratio, bool final) {
        auto inCount = static_cast<spx_uint32_t>(inFrames);
        auto outCount = static_cast<spx_uint32_t>(outSpace);
        process(in, inCount, out, outCount);
        m_expectedOut += static_cast<double>(inCount) * ratio;
        m_producedOut += outCount;
        int64_t produced = outCount;
        if (final) {
            const int64_t owed = std::max<int64_t>(nearest(m_expectedOut) - m_producedOut, 0);
            const int64_t target = std::min<int64_t>(outSpace, produced + owed);
            std::vector<float> silence;
            while (produced < target) {
                const int64_t need = target - produced;
                // A little more silence than strictly needed: the library
                // takes only what it needs to fill the space it is given.
                const int64_t feed = static_cast<int64_t>(std::ceil(static_cast<double>(need) / ratio)) + 2;
                const size_t floats = static_cast<size_t>(feed) * static_cast<size_t>(m_channels);
                if (silence.size() < floats) silence.assign(floats, 0.0f);
                auto zeroCount = static_cast<spx_uint32_t>(feed);
                auto space = static_cast<spx_uint32_t>(need);
                process(silence.data(), zeroCount, out + produced * m_channels, space);
                // A call may take silence and give nothing while the filter
                // still fills (an input shorter than its length): go on
                // feeding until a call takes nothing and gives nothing.
                if (space == 0 && zeroCount == 0) break;
                produced += space;
                m_producedOut += space;
            }
        }
        return static_cast<int>(produced);
    }

    void process(const float *in, spx_uint32_t &inCount, float *out, spx_uint32_t &outCount) {
        const int err = speex_resampler_process_interleaved_float(m_state, in, &inCount, out, &outCount);
        if (err != RESAMPLER_ERR_SUCCESS) {
            std::cerr << "Resampler::Resampler: Speex resampler returned error " << err << std::endl;
        }
    }

    SpeexResamplerState *m_state = nullptr;
    int m_speexQuality = 0;
    double m_initialSampleRate;
    std::vector<float> m_interleavedIn;
    std::vector<float> m_interleavedOut;
    int m_channels;
    double m_lastRatio = -1.0;
    bool m_initial = true;
    // Since the start of the chain: input frames times their ratio, and
    // output frames produced.
    double m_expectedOut = 0.0;
    int64_t m_producedOut = 0;
};

}  // namespace Resamplers

Resampler::Resampler(Parameters parameters, int channels) {
    if (parameters.initialSampleRate == 0.0) parameters.initialSampleRate = 44100.0;
    if (static_cast<unsigned>(parameters.quality) > 2u) {
        std::cerr << "Resampler::Resampler: No implementation available!" << std::endl;
        std::abort();
    }
    if (channels < 1) throw NativeException(FailureKind::InvalidChannelCount, "invalid channel count");
    if (!(parameters.initialSampleRate >= 1.0 && parameters.initialSampleRate <= INT_MAX))
        throw NativeException(FailureKind::ImplementationError, "invalid initial sample rate");
    m_method = 2;
    m_d = std::make_unique<Resamplers::D_Speex>(parameters.quality, channels, parameters.initialSampleRate,
                                                parameters.maxBufferSize);
}

Resampler::~Resampler() = default;

int Resampler::resample(float *const *out, int outSpace, const float *const *in, int inFrames, double ratio,
                        bool final) {
    return m_d->resample(out, outSpace, in, inFrames, ratio, final);
}

int Resampler::resampleInterleaved(float *out, int outSpace, const float *in, int inFrames, double ratio,
                                   bool final) {
    return m_d->resampleInterleaved(out, outSpace, in, inFrames, ratio, final);
}

int Resampler::getChannelCount() const { return m_d->getChannelCount(); }

double Resampler::getEffectiveRatio(double ratio) const { return m_d->getEffectiveRatio(ratio); }

void Resampler::reset() { m_d->reset(); }

}  // namespace kestrum
