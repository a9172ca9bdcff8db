/*
 * Sets up, steps, prepares and seeks the multi-octave constant-Q stream. Either constructor fixes
 * the octave count and puts the origin at frame 0. The first sets up at once; the second keeps a
 * pending kernel build and only the kernel's shape until setUp runs on the first advance, prepare
 * or seek. setUp takes the kernel from the cache, builds the shared product and FFT, the octave
 * inputs and one OctaveStream per octave. stepOnce then counts each octave down over its period to
 * join columns, and seek rebuilds the octaves over a lead-in and drops steps up to the requested
 * time.
 */
#include "constantq/CQStream.h"

#include <cmath>

#include "constantq/KernelProduct.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"
#include "foundation/Real.h"

namespace constantq {

using foundation::Checked::add;
using foundation::Checked::div;
using foundation::Checked::mul;
using foundation::Checked::sub;
using foundation::Format::integer;
using foundation::Format::real;
using foundation::LogArgs;
using foundation::LogCategory;

namespace {

template <class Build>
void cqInfo(const char *format, Build &&build) {
    foundation::Log::info(LogCategory::Cq, format, std::forward<Build>(build));
}

std::string seconds(RealTime t) { return t.toSecondsText(); }

}  // namespace

// log2 is taken as a ratio of base-10 logs and rounded up, so min 100 Hz and max 1000 Hz (log2 of
// 10, about 3.32) give 4 octaves.
int64_t octaveCount(double minFrequency, double maxFrequency) {
    const double x = std::log10(maxFrequency / minFrequency) / std::log10(2.0);
    return foundation::Real::toInt64(x, foundation::Rounding::Ceiling);
}

namespace {

// The minimum frequency is not part of the kernel's parameters: the kernel depends only on the top
// octave's maximum, and the minimum only sets the octave count.
CQKernelParams kernelParams(double rate, const CQStreamParams &p) {
    return CQKernelParams{rate, p.maxFrequency, p.binsPerOctave, p.atomHopFactor, spectral::Window::blackmanHarris()};
}

// The cache a put-off set-up takes its kernel from: its build's.
std::shared_ptr<KernelCache> cacheOf(const std::shared_ptr<CQKernelBuild> &build) {
    // This runs in the initializer list of the put-off constructor; pending_ is declared before
    // kernels_, so it is already set when this reads it.
    if (!build) throw foundation::Fail("Internal error: constant-Q stream put off without a kernel build");
    return build->cache();
}

}  // namespace

// rate_ reads source_ in the initializer list, which holds because source_ is declared first;
// setUp throws SizeFailure when the range gives fewer than one octave.
CQStream::CQStream(std::unique_ptr<streams::SampleStream> source, const CQStreamParams &p, Stacking stacking,
                   std::shared_ptr<KernelCache> kernels)
    : source_(std::move(source)), stacking_(stacking), rate_(source_->rate()), params_(kernelParams(rate_, p)),
      minFrequency_(p.minFrequency), kernels_(std::move(kernels)) {
    octaveCount_ = octaveCount(p.minFrequency, p.maxFrequency);
    origin_ = RealTime::fromFrames(rate_, 0);
    setUp();
}

// The octave count is checked here rather than in setUp, since the set-up may not run for a while,
// and a build for other parameters is refused so the put-off kernel matches the one setUp would
// take from the cache.
CQStream::CQStream(std::unique_ptr<streams::SampleStream> source, const CQStreamParams &p, Stacking stacking,
                   std::shared_ptr<CQKernelBuild> kernel)
    : source_(std::move(source)), stacking_(stacking), rate_(source_->rate()), params_(kernelParams(rate_, p)),
      minFrequency_(p.minFrequency), pending_(std::move(kernel)), kernels_(cacheOf(pending_)) {
    octaveCount_ = octaveCount(p.minFrequency, p.maxFrequency);
    origin_ = RealTime::fromFrames(rate_, 0);
    if (octaveCount_ < 1) throw foundation::SizeFailure();
    if (CQKernel::compareParams(pending_->params(), params_) != 0)
        throw foundation::Fail("Internal error: constant-Q stream given the build of another kernel");
    takeShape(CQKernel::shape(params_));
}

// B = 2^(octaves - 1) x fftSize; 4 octaves at fftSize 1024 give 8 x 1024 = 8192 frames.
void CQStream::takeShape(const CQKernel &shape) {
    binsPerOctave_ = shape.binsPerOctave;
    hop_ = shape.atomSpacing;
    const double p2 = std::pow(2.0, double(sub(octaveCount_, 1)));
    blockSize_ = foundation::Real::roundToInt(p2 * double(shape.fftSize));
}

// The pending build is completed, if it is not done already, and then dropped, so the kernel comes
// from the cache either way.
void CQStream::setUp() {
    if (setUp_) return;
    if (pending_) pending_->complete();
    pending_.reset();
    kernel_ = kernels_->get(params_.window, rate_, params_.maxFrequency, params_.binsPerOctave, params_.atomHopFactor);
    cqInfo("frequency range %1 Hz to %2 Hz gives %3 octaves", [&] {
        return LogArgs{foundation::Format::realOrInt(minFrequency_), foundation::Format::realOrInt(params_.maxFrequency),
                       integer(octaveCount_)};
    });
    product_ = std::make_unique<const KernelProduct>(*kernel_, chooseExtents(*kernel_), ProductOrder::AtomColumns);
    fft_ = spectral::FFTHandle::create(kernel_->fftSize);
    // The shape is taken again from the kernel itself, so hop, bins and block size follow the
    // kernel actually used.
    takeShape(*kernel_);
    cqInfo("at fft size %1 we have an overall blocksize of %2 frames and so will use that much padding",
         [&] { return LogArgs{integer(kernel_->fftSize), integer(blockSize_)}; });
    if (octaveCount_ < 1) throw foundation::SizeFailure();
    inputs_ = std::make_unique<OctaveInputs>(*source_, octaveCount_, blockSize_);
    buildOctaves(0);
    logOctaves();
    // Only now: a set-up that failed half way is made again from the start.
    setUp_ = true;
}

// initialDrop counts the atoms of octave k that centre in the padding. For example, with B = 8192,
// extraLeadIn 0, k = 1, atomSpacing 64 and firstCentre 512, the padding is 4096 octave frames, or
// 64 atoms. emptyHops is 8, so 56 atoms are dropped.
CQStream::Entry CQStream::makeOctave(int64_t k, int64_t extraLeadIn) {
    const CQKernel &K = *kernel_;
    const int64_t emptyHops = div(K.firstCentre, K.atomSpacing);
    cqInfo("emptyHops = %1 (firstCentre %2 / atomSpacing %3)",
         [&] { return LogArgs{integer(emptyHops), integer(K.firstCentre), integer(K.atomSpacing)}; });
    // n is B, computed as takeShape computes it.
    const double n = double(foundation::Real::roundToInt(std::pow(2.0, double(octaveCount_ - 1)) * double(K.fftSize)));
    const double scaledPadding = (n + double(extraLeadIn)) / std::pow(2.0, double(k));
    const double atoms = scaledPadding / double(K.atomSpacing);
    const double ideal = atoms - double(emptyHops);
    const int64_t initialDrop = foundation::Real::roundToInt(ideal);
    cqInfo("scaled padding = %1 containing %2 atoms, so ideal drop = %3 rounding to %4",
         [&] { return LogArgs{real(scaledPadding), real(atoms), real(ideal), integer(initialDrop)}; });
    logExtentsChoice(K);
    const double upstreamRate = inputs_->rate(k);
    cqInfo("creating ReshapedSingleOctaveCQStream with atomsPerFrame = %1, binsPerOctave = %2, initialDrop = %3, "
         "upstreamRate = %4, timePerAtom = %5",
         [&] {
             return LogArgs{integer(K.atomsPerFrame), integer(K.binsPerOctave), integer(initialDrop),
                            real(upstreamRate), seconds(RealTime::fromFrames(upstreamRate, K.atomSpacing))};
         });
    Entry e;
    // Octave k reads input halved k times, so it yields a column every 2^k steps; the top octave
    // (k = 0) yields every step.
    e.period = foundation::Real::roundToInt(std::pow(2.0, double(k)));
    e.reshape = std::make_unique<OctaveStream>(kernel_, *fft_, *product_, *inputs_, k, initialDrop);
    return e;
}

// Every octave is made before entries_ is replaced, so a throw in makeOctave leaves the old
// octaves in place. The reverse puts the highest k (lowest octave) first, and their zero
// countdowns make every octave yield at the next step.
void CQStream::buildOctaves(int64_t extraLeadIn) {
    std::vector<Entry> built;
    for (int64_t k = 0; k < octaveCount_; ++k) built.push_back(makeOctave(k, extraLeadIn));
    entries_.clear();
    for (auto it = built.rbegin(); it != built.rend(); ++it) entries_.push_back(std::move(*it));
}

void CQStream::logOctaves() const {
    cqInfo("octaves are:", [] { return LogArgs{}; });
    for (const Entry &e : entries_) cqInfo("spacing = %1", [&] { return LogArgs{integer(e.period)}; });
}

RealTime CQStream::timeAt(RealTime origin, int64_t position) const {
    return origin + RealTime::fromFrames(rate_, position);
}

// Each octave whose countdown is zero reads its next column and waits period - 1 steps again.
// Partial stacking clears the column of an octave that waits, while held stacking keeps it. With
// periods 4, 2, 1, step one reads all three octaves, step two only the last, and step three the
// last two.
bool CQStream::stepOnce() {
    bool any = false, all = true;
    for (Entry &e : entries_) {
        e.countdownBefore = e.countdown;
        if (e.countdown > 0) {
            e.countdown -= 1;
            if (stacking_ == Stacking::Partial) e.latest = nullptr;
        } else {
            e.latest = e.reshape->next();
            e.countdown = e.period - 1;
        }
        any = any || e.latest != nullptr;
        all = all && e.latest != nullptr;
    }
    // A partial step ends only when no octave has a column; a held step ends as soon as any octave
    // has none.
    if (stacking_ == Stacking::Partial ? !any : !all) {
        // An empty result keeps the countdowns, so that the stream ends
        // again at the next step.
        for (Entry &e : entries_) e.countdown = e.countdownBefore;
        return false;
    }
    position_ = add(position_, hop());
    columns_.resize(entries_.size());
    for (size_t k = 0; k < entries_.size(); ++k) columns_[k] = entries_[k].latest;
    return true;
}

// The move is counted even when the step ends, so sharing streams see that the stream was touched.
bool CQStream::advance() {
    setUp();
    ++moves_;
    return stepOnce();
}

// Each column is 2 x binsPerOctave doubles, as interleaved complex values; octaves without a
// column this step add nothing to values.
const StackedRow *CQStream::step() {
    if (!advance()) return nullptr;
    const size_t values = size_t(2 * binsPerOctave());
    row_.yielded.resize(columns_.size());
    row_.values.clear();
    for (size_t k = 0; k < columns_.size(); ++k) {
        row_.yielded[k] = columns_[k] != nullptr;
        if (columns_[k]) row_.values.insert(row_.values.end(), columns_[k], columns_[k] + values);
    }
    return &row_;
}

// The set-up is begun only before the deadline, but once begun it runs whole and may overrun it.
bool CQStream::prepare(int64_t deadline, const foundation::ClockFn &clock) {
    if (!setUp_) {
        if (clock() >= deadline) return false;
        setUp();
    }
    // Top octave first: each atom then needs little new input, as the
    // octaves below find theirs mostly resampled already.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (!it->reshape->dropWithin(deadline, clock)) return false;
    return true;
}

// Worked example with B = 8192, hop 64 and a frame grid of 3072: requested frame 20000 rounds down
// to target 16384, and extra = 16384 mod 3072 = 1024. The lead-in then starts at 16384 - 8192 -
// 1024 = 7168, and arrived = 7168 + 9216 = 16384. drop is (20000 - 16384) / 64 = 56 steps.
bool CQStream::seek(RealTime time, Cue cue) {
    setUp();
    ++moves_;
    cqInfo("seek: time %1 (currently at %2)", [&] { return LogArgs{seconds(time), seconds(this->time())}; });
    const int64_t octaves = int64_t(entries_.size());
    const int64_t hopsPerFullOctave = int64_t(std::pow(2.0, double(octaves - 1)));
    const int64_t blockSize = mul(kernel_->fftSize, hopsPerFullOctave);
    const int64_t requestedFrame = time.toFrames(rate_, foundation::Rounding::Nearest);
    const int64_t actualTarget = mul(div(requestedFrame, blockSize), blockSize);
    const RealTime targetTime = RealTime::fromFrames(rate_, actualTarget);
    // The target is never put before time zero nor before where the source can seek from.
    const RealTime rangeStart = std::max(RealTime(), source_->seekableFrom());
    const RealTime clamped = std::max(targetTime, rangeStart);
    cqInfo("seek: requestedFrame = %1, hop = %2, octaves = %3, hopsPerFullOctave = %4, overallBlockSize = %5, "
         "actualTarget = %6, time clamped to seek range = %7",
         [&] {
             return LogArgs{integer(requestedFrame), integer(hop()),      integer(octaves),
                            integer(hopsPerFullOctave), integer(blockSize), integer(actualTarget),
                            seconds(clamped)};
         });
    const RealTime before = source_->time();
    // The octaves are rebuilt over a lead-in that plays the padding: the
    // B source frames before the target, and r more so that every octave's
    // frames fall where a read from the start puts them (r = T mod H, H the
    // lowest octave's frame hop in top-octave frames). Frames before the
    // source's start are zeros, as at set-up.
    const int64_t target = clamped.toFrames(rate_, foundation::Rounding::Nearest);
    const int64_t frameGrid = mul(kernel_->fftHop, hopsPerFullOctave);
    const int64_t extra = target % frameGrid;
    const int64_t leadStart = sub(sub(target, blockSize), extra);
    // At target 0, leadStart is -8192, so 8192 zero frames are fed and the source seeks to 0;
    // arrived is then 0 + 8192 - 8192 = 0.
    const int64_t zeros = std::max<int64_t>(0, -leadStart);
    const RealTime sourceArrived = source_->seek(RealTime::fromFrames(rate_, std::max<int64_t>(leadStart, 0)));
    const RealTime arrived = sourceArrived + RealTime::fromFrames(rate_, add(blockSize, extra) - zeros);
    const int64_t arrivedFrame = arrived.toFrames(rate_, foundation::Rounding::Nearest);
    const int64_t drop = div(sub(requestedFrame, arrivedFrame), hop());
    // A negative drop means the source landed past the requested frame, so the stream would start
    // after the time asked for.
    if (drop < 0) {
        foundation::Log::messageByLevel(
            foundation::LogLevel::Warning, LogCategory::Cq,
            "seek: requested upstream seek to %1, arrived at %2, this is beyond our own target of %3 - seek failed",
            [&] { return LogArgs{seconds(clamped), seconds(arrived), seconds(time)}; });
        source_->seek(before);
        return false;
    }
    // The inputs restart with the zero frames before the octaves are rebuilt, and the octaves'
    // initial drops cover the extra frames as well as the padding.
    inputs_->restart(zeros);
    buildOctaves(extra);
    origin_ = arrived;
    position_ = 0;
    cqInfo("seek: post-seek stream is at %1", [&] { return LogArgs{seconds(this->time())}; });
    // Cue::AtBoundary leaves the stream at arrived, the block boundary, and drops nothing.
    const int64_t dropped = cue == Cue::AtTime ? drop : 0;
    int64_t obtained = 0;
    bool ended = false;
    for (int64_t i = 0; i < dropped; ++i) {
        if (!stepOnce()) {
            ended = true;
            break;
        }
        ++obtained;
    }
    cqInfo("seek: after dropping %1 from boundary (obtained %2), cued-up stream is at %3", [&] {
        return LogArgs{integer(dropped), integer(obtained),
                       ended ? foundation::Format::time(std::nullopt) : seconds(this->time())};
    });
    return true;
}

}  // namespace constantq
