// The constant-Q streams that the analyses read:
//
// - the constant-Q spectrogram of a region (CQSpectrogramArg::create): a
//   seekable block stream of one real column per step, octaves lowest first,
//   s x |c| for the bins of each octave that yielded (s = sqrt(1 / r) / 8 for
//   the atom hop factor r, 0.5 for the region) and -infinity in the rows of
//   each octave that did not; 7 octaves of 36 bins make 252 values;
// - held rows of complex values, every octave's latest column (the tuning
//   estimation reads them);
// - the centred feature stream of the alignment: held rows of 6 octaves of 12
//   bins around a centre frequency, as blocks of up to eight columns of their
//   magnitudes (72 values each), one column per row.
//
// All of them are values sharing one CQStream: a copy that reads after
// another copy has moved the stream seeks it back to its own position first.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "constantq/CQStream.h"
#include "foundation/Matrix.h"
#include "streams/BlockStream.h"
#include "streams/RowBlockStream.h"
#include "streams/SampleStream.h"

namespace constantq {

// The region's constant-Q parameters.
inline constexpr int64_t regionBinsPerOctave = 36;
inline constexpr double regionAtomHopFactor = 0.0625;
// 440 x 2^(-38/12) and 440 x 2^(46/12) Hz: 7 octaves.
double regionMinFrequency();
double regionMaxFrequency();
// The scale of the region's columns: sqrt(1 / atomHopFactor) / 8.
double cqScale(double atomHopFactor);

// The tuning estimation's stream: 120 bins per octave, atom hop factor 0.5,
// 440 x 2^-2.75 to 440 x 2^1.25 Hz (4 octaves).
CQStreamParams tuningParams();
// The centred stream of the alignment features: 12 bins per octave from
// f / 8 to 8 f (6 octaves).
CQStreamParams centredParams(double centreFrequency, double atomHopFactor);

// A CQStream shared by stream values, each remembering where it left it.
class SharedCQStream {
public:
    explicit SharedCQStream(std::shared_ptr<CQStream> stream);
    // The stream, at this value's position.
    CQStream &at();
    // After this value moved the stream.
    void moved();
    // The stream's work ahead of its first read (CQStream::prepare); it does
    // not move the stream.
    bool prepare(int64_t deadline, const foundation::ClockFn &clock) { return stream_->prepare(deadline, clock); }
    RealTime time() const;
    const CQStream &stream() const { return *stream_; }

private:
    std::shared_ptr<CQStream> stream_;
    uint64_t seen_ = 0;
    // Where this value left the stream, its time made only when asked for.
    RealTime origin_;
    int64_t position_ = 0;
};

// The region's scaled, seekable stream of real columns.
class ScaledCQStream : public streams::BlockStream {
public:
    ScaledCQStream(std::shared_ptr<CQStream> stream, double scale);

    std::unique_ptr<streams::BlockStream> clone() const override;
    // One column-major column of height() values; absent at the end.
    std::optional<foundation::RealMatrix> read() override;
    RealTime time() const override { return shared_.time(); }
    RealTime startTime() const override { return start_; }
    bool canSeek() const override { return true; }
    // Without a deadline the stream stands at the target after the seek (at
    // most overallBlockSize / hop - 1 steps read and dropped). A reader with
    // a deadline gets the stream at the block boundary at or before the
    // target: the seek costs one rebuild, and the steps up to the target are
    // the reader's to read and keep under its deadline, not work done and
    // thrown away before it may look at the clock.
    bool seek(RealTime target, const streams::Deadline &deadline) override;

    // What the first read would do before its column, done ahead within a
    // deadline (CQStream::prepare): true once none of it is left.
    bool prepare(int64_t deadline, const foundation::ClockFn &clock) { return shared_.prepare(deadline, clock); }

    int64_t height() const { return shared_.stream().height(); }
    double columnRate() const { return shared_.stream().columnRate(); }
    // Columns nearer than this are read forward, farther ones sought.
    int64_t readAheadLimit() const;
    const CQStream &stream() const { return shared_.stream(); }

private:
    // The vector of the columns handed out, reused for the next column once
    // the reader has let go of the last one. A copy of the stream starts
    // without one, so that two stream values never write to the same vector.
    class ColumnStorage {
    public:
        ColumnStorage() = default;
        ColumnStorage(const ColumnStorage &) {}
        ColumnStorage &operator=(const ColumnStorage &) {
            v_.reset();
            return *this;
        }
        // A vector of n values that no one else holds: the last column when
        // it is reused, else zeros.
        double *take(int64_t n);
        foundation::SharedVector<double> shared() const { return v_; }

    private:
        std::shared_ptr<std::vector<double>> v_;
    };

    SharedCQStream shared_;
    double scale_;
    RealTime start_;
    ColumnStorage column_;
};

// Held rows: every octave's latest column, interleaved complex values.
class HeldCQRows : public streams::RowStream<std::vector<double>> {
public:
    explicit HeldCQRows(std::shared_ptr<CQStream> stream);

    std::unique_ptr<streams::RowStream<std::vector<double>>> clone() const override;
    std::optional<std::vector<double>> step() override;
    int64_t position() const override;
    double rate() const override { return shared_.stream().rate(); }
    RealTime origin() const override { return start_; }

private:
    SharedCQStream shared_;
    RealTime start_;
};

namespace CQSpectrogramArg {
// The region's constant-Q spectrogram over the mono 24 kHz analysis source:
// checks the source (the precondition failure names "CQSpectrogramArg.new"),
// sets the stream up for the range and wraps it in the scaled stream; logs
// "ScaledCQS is seekable, good" under "cq". The kernel comes from `kernels`.
std::unique_ptr<ScaledCQStream> create(std::unique_ptr<streams::SampleStream> source, double minFrequency,
                                       double maxFrequency, std::shared_ptr<KernelCache> kernels);
// The same stream with its set-up put off until its first read or seek:
// `kernel` is the build of its kernel (regionKernelBuild), which the idle
// work advances in budgeted steps first (a build of regionKernelParams).
std::unique_ptr<ScaledCQStream> create(std::unique_ptr<streams::SampleStream> source, double minFrequency,
                                       double maxFrequency, std::shared_ptr<CQKernelBuild> kernel);
}  // namespace CQSpectrogramArg

// The parameters of the region's kernel for a source at `rate` and this
// maximum frequency.
CQKernelParams regionKernelParams(double rate, double maxFrequency);

// The tuning estimation's held rows over the source, the kernel from `kernels`.
std::unique_ptr<HeldCQRows> makeTuningRows(std::unique_ptr<streams::SampleStream> source,
                                           std::shared_ptr<KernelCache> kernels);
// The build of the kernel that makeTuningRows takes from `kernels`, for a
// source at `rate`, to be made in budgeted steps first.
CQKernelBuild tuningKernelBuild(double rate, std::shared_ptr<KernelCache> kernels);

// The alignment features' centred stream: blocks of up to eight columns of 72
// magnitudes, lowest octave first; columns atomSpacing frames apart.
std::unique_ptr<streams::BlockStream> makeCentredFeatureStream(std::unique_ptr<streams::SampleStream> source,
                                                               std::shared_ptr<KernelCache> kernels,
                                                               double centreFrequency = 440.0,
                                                               double atomHopFactor = 1.0);

}  // namespace constantq
