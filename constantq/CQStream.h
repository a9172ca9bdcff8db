// The multi-octave constant-Q stream: one column per atom of the top octave,
// each the octaves' columns side by side (lowest octave first).
//
// Set-up: the number of octaves comes from the frequency range (rounded up),
// the kernel from the cache for the top octave's maximum frequency, and the
// overall block size B = fftSize x 2^(octaves - 1) (one frame of the lowest
// octave in top-octave frames). B zero frames precede the source; octave k
// reads the source resampled k times by 0.5 and drops the atoms that centre
// in the padding, so that every octave's columns line up in time.
//
// Stacking: octave k yields a column every 2^k steps. A partial step joins the
// columns of the octaves that yielded; a held step joins every octave's latest
// column. The stream's time is its origin plus `position` frames at the
// source rate, and advances by atomSpacing frames per step.
//
// Seeking moves the stream to a multiple T of B at or before the requested
// time: the octaves are rebuilt over the source from T - B - r (B frames that
// play the padding, and r = T mod H more, H the lowest octave's frame hop in
// source frames, so that every octave frames the signal where a read from the
// start does), and the steps up to the requested time are dropped (at most
// B / hop - 1). The columns after a seek are those a read from the start
// gives.
//
// CQStream is a mutable object; the block and row streams built on it
// (CQStreams.h) are values that share it and re-seek it when a copy other
// than the one that moved it last reads again.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "constantq/Kernel.h"
#include "constantq/KernelProduct.h"
#include "constantq/OctaveInputs.h"
#include "constantq/OctaveStream.h"
#include "foundation/RealTime.h"
#include "streams/SampleStream.h"

namespace constantq {

using foundation::RealTime;

// The parameters of one kind of constant-Q stream.
struct CQStreamParams {
    int64_t binsPerOctave = 36;
    double atomHopFactor = 0.0625;
    double minFrequency = 0.0;
    double maxFrequency = 0.0;
};

// The octaves a step reads, and their columns.
struct StackedRow {
    // Per octave in list order (lowest first): whether it yielded this step
    // (partial) or holds a column (held).
    std::vector<bool> yielded;
    // The present columns, in list order, interleaved complex values.
    std::vector<double> values;
    int64_t width() const { return int64_t(values.size() / 2); }
};

enum class Stacking { Partial, Held };

class CQStream {
public:
    // The set-up over `source` (mono; its rate is the top octave's rate),
    // its kernel taken from `kernels`.
    CQStream(std::unique_ptr<streams::SampleStream> source, const CQStreamParams &params, Stacking stacking,
             std::shared_ptr<KernelCache> kernels);
    // The same stream with its set-up put off until it first moves: until
    // then it holds only the kernel's shape, and `kernel` (the build of the
    // kernel for these parameters, shared with others that need it, advanced
    // by the idle work) is completed in one go only if it is not done by
    // then; the kernel is then taken from the build's cache. The columns are
    // those of the stream set up at once.
    CQStream(std::unique_ptr<streams::SampleStream> source, const CQStreamParams &params, Stacking stacking,
             std::shared_ptr<CQKernelBuild> kernel);
    CQStream(const CQStream &) = delete;
    CQStream &operator=(const CQStream &) = delete;

    // The next stacked row, valid until the stream moves again (the stream
    // reuses it); null once the stream has ended (the state is then kept as
    // it was, so later steps end again).
    const StackedRow *step();
    // The same step without joining the row: false at the end, else the
    // step's columns are read in place through columns().
    bool advance();
    // Per octave in list order, the column the last step holds for it
    // (binsPerOctave interleaved complex values) or null when it has none;
    // valid until the stream moves again.
    const std::vector<const double *> &columns() const { return columns_; }

    // The work a first read would do, done ahead within a deadline: the
    // set-up (the kernel's build completed; one step, not split, begun only
    // while the clock is before the deadline) and each octave's initial
    // drop, an atom at a time, top octave first. True once none of it is
    // left. The stream does not move: its position, time and move count stay,
    // and its columns are the same (the levels read their input in fixed
    // chunks, so the order of the octaves' reads does not change them).
    bool prepare(int64_t deadline, const foundation::ClockFn &clock);

    // Where a seek leaves the stream: at the requested time (the steps from
    // the block boundary to it are read and dropped), or at the boundary
    // itself, so that a reader that keeps every column reads them instead.
    enum class Cue { AtTime, AtBoundary };

    // Cues the stream up at or just before `time` (at the block boundary at
    // or before it with Cue::AtBoundary). False when the source lands beyond
    // the requested time (a WARNING; the source is put back and nothing else
    // changes). When the stream ends while dropping, it stands at its end.
    bool seek(RealTime time, Cue cue = Cue::AtTime);

    // The kernel, once the stream is set up (isSetUp).
    const CQKernel &kernel() const { return *kernel_; }
    // Whether the set-up has been made (at once unless it was put off).
    bool isSetUp() const { return setUp_; }
    int64_t octaves() const { return octaveCount_; }
    int64_t binsPerOctave() const { return binsPerOctave_; }
    int64_t height() const { return octaves() * binsPerOctave(); }
    int64_t overallBlockSize() const { return blockSize_; }
    int64_t hop() const { return hop_; }
    double rate() const { return rate_; }
    double columnRate() const { return rate_ / double(hop()); }
    RealTime origin() const { return origin_; }
    int64_t position() const { return position_; }
    RealTime time() const { return timeAt(origin_, position_); }
    // The stream's time at `position` frames from `origin`.
    RealTime timeAt(RealTime origin, int64_t position) const;
    Stacking stacking() const { return stacking_; }
    // Moves of the stream (steps and seeks), for its sharing streams.
    uint64_t moves() const { return moves_; }

private:
    struct Entry {
        int64_t countdown = 0;
        int64_t countdownBefore = 0;  // at the start of the step being made
        int64_t period = 1;
        std::unique_ptr<OctaveStream> reshape;
        const double *latest = nullptr;  // the octave's latest column, where the octave keeps it
    };

    // Octave k over its input behind the padding and extraLeadIn more frames
    // (top-octave frames), its initial drop covering both.
    Entry makeOctave(int64_t k, int64_t extraLeadIn);
    // The kernel, its product and transform, the octave inputs and octaves;
    // once, before the first move.
    void setUp();
    // The bins, the hop and the overall block size of the kernel's layout.
    void takeShape(const CQKernel &shape);
    void buildOctaves(int64_t extraLeadIn);
    void logOctaves() const;
    bool stepOnce();

    std::unique_ptr<streams::SampleStream> source_;
    Stacking stacking_;
    double rate_;
    CQKernelParams params_;
    double minFrequency_;
    std::shared_ptr<CQKernelBuild> pending_;  // while the set-up is put off
    std::shared_ptr<KernelCache> kernels_;    // where the kernel is taken from
    bool setUp_ = false;
    std::shared_ptr<const CQKernel> kernel_;
    std::unique_ptr<const KernelProduct> product_;  // shared by the octaves
    std::optional<spectral::FFTHandle> fft_;        // shared by the octaves
    int64_t octaveCount_ = 0;
    int64_t binsPerOctave_ = 0;
    int64_t hop_ = 0;
    int64_t blockSize_ = 0;
    std::unique_ptr<OctaveInputs> inputs_;
    std::vector<Entry> entries_;  // lowest octave first
    std::vector<const double *> columns_;  // the last step's columns
    StackedRow row_;                        // the last step's row, when joined
    RealTime origin_;
    int64_t position_ = 0;
    uint64_t moves_ = 0;
};

// The octave count of a frequency range: log2(max / min) rounded up
// (DomainFailure for NaN, OverflowFailure out of range).
int64_t octaveCount(double minFrequency, double maxFrequency);

}  // namespace constantq
