/*
 * Drives one recording's alignment against a reference as a value-typed state machine:
 * advanceAligner copies the aligner and lets Step, a visitor over the state variant, compute the
 * next state within a millisecond budget. FeatureReader pulls blocks from a semitone or constant-Q
 * stream into a FeatureColumns store until its budget runs out, and makeFeatureSource picks that
 * stream and derives its column rate. SharedReference builds the reference's tuning accumulation
 * and feature readers once, so every aligner against it advances the same objects. Store failures
 * while reading features or starting the warping become the Failed state rather than escaping.
 */
#include "analysis/Aligner.h"

#include "analysis/SemitoneFeatures.h"
#include "analysis/SourceStream.h"
#include "audiofile/Precondition.h"
#include "constantq/CQStreams.h"
#include "constantq/Kernel.h"
#include "foundation/Clock.h"
#include "foundation/Failure.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/MathUtil.h"

namespace analysis {

namespace Log = foundation::Log;
namespace Format = foundation::Format;
using foundation::LogArgs;
using foundation::LogCategory;
namespace S = AlignerState;

namespace {

// Name passed to every mono 24 kHz precondition check here, so a wrong source reports the same
// analysis from makeFeatureSource and from the JustCreated step.
constexpr const char *featureAnalysisName = "Align.makeFeatureRA";
// Search width shared by both methods' warping, turned into RealTime in AlignerConfig::of.
constexpr double searchWidthSeconds = 40.0;
constexpr int64_t constantQBinsPerOctave = 12;

// Overload set built from lambdas so std::visit can take one handler per alternative; the
// deduction guide below lets Visit{...} deduce F from the lambdas given.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

// Converts the per-call budget to nanoseconds with a checked multiply, e.g. 40 ms gives 40,000,000
// ns, the unit that read compares clock differences against.
int64_t budgetNanos(int64_t workMillis) { return foundation::Checked::mul(workMillis, foundation::Clock::nanosPerMilli); }

// The constant-Q features' atom spacing at a tuning frequency and atom hop factor.
int64_t atomSpacing(constantq::KernelCache &kernels, double sampleRate, double tuningFrequency,
                    double atomHopFactor) {
    // Only the kernel's atomSpacing is used; the kernel is looked up by window, sample rate,
    // frequency, bins per octave and hop factor.
    return kernels
        .get(spectral::Window::blackmanHarris(), sampleRate, 8.0 * tuningFrequency, constantQBinsPerOctave,
             atomHopFactor)
        ->atomSpacing;
}

}  // namespace

// Only TimewarpWithTuning turns on tuning estimation; every other method gets the second parameter
// set. Both use the same search width.
AlignerConfig AlignerConfig::of(AlignmentMethod method) {
    const RealTime width = RealTime::fromSeconds(searchWidthSeconds);
    if (method == AlignmentMethod::TimewarpWithTuning) return {method, true, WarpingParameters{width, 1.4f, 2.2}};
    return {method, false, WarpingParameters{width, 1.0f, 8.6}};
}

FeatureReader::FeatureReader(std::unique_ptr<streams::BlockStream> stream, double rate,
                             const storage::TempBackingFileFn::Dir &tempDir)
    : stream_(std::move(stream)), rate_(rate), tempDir_(tempDir) {}

// Once a store failure has been caught the stream is gone, so every later call rethrows that same
// exception instead of reading; other exceptions pass through without being remembered.
bool FeatureReader::advance(int64_t workMillis, const foundation::ClockFn &clock) {
    if (failure_) std::rethrow_exception(failure_);
    try {
        return read(workMillis, clock);
    } catch (const FeatureStoreFailure &) {
        // The columns of the block that met the failure are lost: the reader
        // never continues after it.
        failure_ = std::current_exception();
        stream_.reset();
        throw;
    }
}

// The clock is read only after a whole block has been added, so a call reads at least one block
// while the stream has not ended and may overrun the budget by one block's work. A call after the
// end returns true without reading.
bool FeatureReader::read(int64_t workMillis, const foundation::ClockFn &clock) {
    const int64_t began = clock();
    const int64_t budget = budgetNanos(workMillis);
    while (!ended_) {
        const std::optional<foundation::RealMatrix> block = stream_->read();
        // A missing block and the stream's end marker both end reading; the stream is freed at
        // once since it is never read again.
        if (!block || streams::isEndBlock(*block)) {
            ended_ = true;
            stream_.reset();
            break;
        }
        // Blocks arrive column-major; each column is one feature vector for one hop.
        for (const auto &column : foundation::RealMatrix::disassembleVectors(*block, foundation::StorageOrder::ColumnMajor))
            add(*column);
        if (clock() - began >= budget) break;
    }
    return ended_;
}

// The first column fixes the store's height. A later column at least as tall goes straight into
// the existing store; a shorter one rebuilds the store at the new height, copying every earlier
// column, so the height only shrinks. E.g. heights 84, 84, 80 rebuild once, at the third column,
// into an 80-row store.
void FeatureReader::add(const std::vector<double> &column) {
    const auto height = static_cast<int64_t>(column.size());
    if (!columns_) columns_ = std::make_shared<FeatureColumns>(height, tempDir_);
    if (height < columns_->height()) {
        // A shorter column: every column is kept at its length from now on.
        auto shorter = std::make_shared<FeatureColumns>(height, tempDir_);
        TileBand band;
        for (int64_t c = 0; c < columns_->count(); ++c) {
            // Lets the band drop tiles below the one holding column c as the copy moves forward.
            band.letGoBelow(c / FeatureColumns::tileWidth);
            shorter->append(columns_->column(c, band).data());
        }
        columns_ = std::move(shorter);
    }
    columns_->append(column.data());
}

// Never null: before any column has been read it returns an empty store.
SharedColumns FeatureReader::columns() const {
    return columns_ ? columns_ : std::make_shared<const FeatureColumns>();
}

// The reader's rate is columns per second of audio: for Timewarp the source rate over the semitone
// hop, e.g. 24000 / 480 = 50; for constant-Q the source rate over the atom spacing of the kernel
// at this tuning frequency and hop factor. Timewarp uses neither tuningFrequency, kernels nor
// atomHopFactor.
FeatureSource makeFeatureSource(AlignmentMethod method, const streams::RandomAccess &source, double tuningFrequency,
                                const storage::TempBackingFileFn::Dir &tempDir,
                                const std::shared_ptr<constantq::KernelCache> &kernels, double atomHopFactor) {
    // Checked before any stream is built, so a wrong source fails here with no reader made.
    audiofile::Precondition::mono24kHz(featureAnalysisName, source);
    if (method == AlignmentMethod::Timewarp) {
        auto stream = makeSemitoneFeatureStream(source, semitoneFeatureHop);
        return {std::make_shared<FeatureReader>(std::move(stream), source.rate / double(semitoneFeatureHop), tempDir)};
    }
    const int64_t spacing = atomSpacing(*kernels, source.rate, tuningFrequency, atomHopFactor);
    auto stream = constantq::makeCentredFeatureStream(std::make_unique<SourceStream>(source), kernels, tuningFrequency,
                                                      atomHopFactor);
    return {std::make_shared<FeatureReader>(std::move(stream), source.rate / double(spacing), tempDir)};
}

std::string alignerStateName(const AlignerStateValue &state) {
    return std::visit(Visit{[](const S::JustCreated &) { return "JUST_CREATED"; },
                            [](const S::EstimatingTuning &) { return "ESTIMATING_TUNING"; },
                            [](const S::ReferenceFeatures &) { return "CALCULATING_REFERENCE_FEATURES"; },
                            [](const S::AligningFeatures &) { return "CALCULATING_ALIGNING_FEATURES"; },
                            [](const S::CalculatingAlignment &) { return "CALCULATING_ALIGNMENT"; },
                            [](const S::Aligned &) { return "ALIGNED"; },
                            [](const S::Failed &) { return "FAILED"; }},
                      state);
}

// Made on the first call and then shared: every aligner against this reference advances the same
// accumulation, so the reference's histogram is built once.
std::shared_ptr<TuningAccumulation> SharedReference::tuning() {
    if (!tuning_) tuning_ = std::make_shared<TuningAccumulation>(constantQTuningRows(reference_, kernels_));
    return tuning_;
}

// Looked up by method and exact tuning frequency. A miss builds a new reader in the caller's
// tempDir; later callers get that reader, its columns staying in the first caller's directory.
// Frequencies that differ in any bit make separate readers.
FeatureSource SharedReference::features(AlignmentMethod method, double tuningFrequency,
                                        const storage::TempBackingFileFn::Dir &tempDir) {
    for (const Features &f : features_)
        if (f.method == method && f.tuningFrequency == tuningFrequency) return f.source;
    features_.push_back(
        {method, tuningFrequency, makeFeatureSource(method, reference_, tuningFrequency, tempDir, kernels_)});
    return features_.back().source;
}

Aligner Aligner::make(const streams::RandomAccess &aligning, const streams::RandomAccess &reference,
                      AlignmentMethod method, const storage::TempBackingFileFn::Dir &tempDir,
                      std::shared_ptr<constantq::KernelCache> kernels) {
    return make(aligning, std::make_shared<SharedReference>(reference, std::move(kernels)), method, tempDir);
}

// Every aligner starts in JustCreated; nothing is read until its first step.
Aligner Aligner::make(const streams::RandomAccess &aligning, std::shared_ptr<SharedReference> reference,
                      AlignmentMethod method, const storage::TempBackingFileFn::Dir &tempDir) {
    return Aligner{AlignerConfig::of(method), aligning, std::move(reference), tempDir, S::JustCreated{}};
}

// Every state but Aligned and Failed reports working, with no fraction set here.
WorkStatus alignerStatus(const Aligner &aligner) {
    if (std::holds_alternative<S::Aligned>(aligner.state)) return WorkStatus::complete();
    if (std::holds_alternative<S::Failed>(aligner.state)) return WorkStatus::failed();
    return WorkStatus::working();
}

namespace {

// Visitor mapping the aligner's current state to its next; it holds references only, so it lives
// just for the advanceAligner call that builds it. Each handler copies its state, advances the
// shared parts it points to and returns either the copy or the following state.
struct Step {
    const Aligner &aligner;
    int64_t workMillis;
    const foundation::ClockFn &clock;

    // Both sources are checked on the first step, before any analysis. With tuning estimation the
    // reference's shared accumulation is paired with a fresh one for the aligning recording;
    // without it, reference features start at the reference A with a zero difference.
    AlignerStateValue operator()(const S::JustCreated &) const {
        const AlignerConfig &config = aligner.config;
        audiofile::Precondition::mono24kHz(featureAnalysisName, aligner.reference->source());
        audiofile::Precondition::mono24kHz(featureAnalysisName, aligner.aligning);
        if (config.estimateTuning)
            return S::EstimatingTuning{aligner.reference->tuning(),
                                       std::make_shared<TuningAccumulation>(
                                           constantQTuningRows(aligner.aligning, aligner.reference->kernels())),
                                       std::nullopt, std::nullopt};
        return S::ReferenceFeatures{0, 0.0, Tuning::referenceA,
                                    aligner.reference->features(config.method, Tuning::referenceA, aligner.tempDir)};
    }

    // The reference's histogram first, then the other's; once both are
    // complete, the tuning difference and the reference's features.
    AlignerStateValue operator()(const S::EstimatingTuning &s) const {
        S::EstimatingTuning next = s;
        // Only one accumulation advances per step, so a step never spends its budget twice.
        if (!next.referenceHistogram)
            next.referenceHistogram = next.reference->advance(workMillis, clock);
        else if (!next.aligningHistogram)
            next.aligningHistogram = next.aligning->advance(workMillis, clock);
        // Until both histograms exist the state returns with whichever one was just filled in.
        if (!next.referenceHistogram || !next.aligningHistogram) return next;
        // The reference's tuning frequency comes from its histogram alone; the aligning histogram
        // is compared against it to give the difference in semitones passed on to the warping.
        const double f = TuningDifference::estimateFrequency(*next.referenceHistogram);
        const TuningEstimate e = TuningDifference::compareHistograms(*next.referenceHistogram,
                                                                     *next.aligningHistogram, f);
        return S::ReferenceFeatures{0, e.differenceSemis, f,
                                    aligner.reference->features(aligner.config.method, f, aligner.tempDir)};
    }

    // Store failures while reading features end the alignment as Failed with a log line; other
    // exceptions propagate out of advanceAligner.
    AlignerStateValue operator()(const S::ReferenceFeatures &s) const {
        try {
            return referenceFeatures(s);
        } catch (const FeatureStoreFailure &e) {
            return failed(e);
        }
    }

    AlignerStateValue operator()(const S::AligningFeatures &s) const {
        try {
            return aligningFeatures(s);
        } catch (const FeatureStoreFailure &e) {
            return failed(e);
        }
    }

    // The reader is the shared reference one: if another aligner has already read it to the end,
    // advance returns true at once and this step moves on; if it failed for another aligner, its
    // stored failure is rethrown and this aligner fails too.
    AlignerStateValue referenceFeatures(const S::ReferenceFeatures &s) const {
        S::ReferenceFeatures next = s;
        const bool ended = next.reference.reader->advance(workMillis, clock);
        next.read = next.reference.reader->count();
        if (!ended) return next;
        // Once the reference is read, the aligning recording's feature frequency is derived from
        // the reference's frequency and the tuning difference.
        const double f = tuningFrequencyForDifference(next.differenceSemis, next.tuningFrequency);
        return S::AligningFeatures{0, f, next.differenceSemis, next.reference, aligningSource(next.tuningFrequency, f)};
    }

    AlignerStateValue aligningFeatures(const S::AligningFeatures &s) const {
        S::AligningFeatures next = s;
        // The aligning reader was made by aligningSource for this aligner alone.
        const bool ended = next.aligning.reader->advance(workMillis, clock);
        next.read = next.aligning.reader->count();
        if (!ended) return next;
        const FeatureReader &x = *next.reference.reader;
        try {
            // Reference columns are X and aligning columns Y; the reference reader's rate is the
            // only rate passed, which aligningSource's hop factor is there to make fit the
            // aligning columns too.
            auto warping = std::make_shared<Warping>(Warping::begin(x.columns(), next.aligning.reader->columns(),
                                                                    x.rate(), aligner.config.warping,
                                                                    next.differenceSemis, aligner.tempDir));
            return S::CalculatingAlignment{std::move(warping), next.tuningFrequency};
        } catch (const CostStoreFailure &e) {
            return failed(e);
        }
    }

    AlignerStateValue operator()(const S::CalculatingAlignment &s) const {
        // The warping is held by pointer, so returning s unchanged keeps its progress; a failed
        // step carries the warping's own failure into Failed.
        const Warping::Step step = s.warping->advance(workMillis, clock);
        if (step.status.kind == WorkStatus::Kind::Failed) return S::Failed{*step.failure};
        if (!step.result) return s;
        return S::Aligned{*step.result};
    }

    // Logs before converting, so every store failure caught in these handlers leaves a log line.
    static AlignerStateValue failed(const foundation::Fail &e) {
        logAlignmentFailure(e);
        return S::Failed{foundation::failedOf(e)};
    }

    // Terminal states: further steps return them unchanged.
    AlignerStateValue operator()(const S::Aligned &s) const { return s; }
    AlignerStateValue operator()(const S::Failed &s) const { return s; }

    // The aligning recording's features at frequency f, the reference's
    // being at referenceFrequency. The constant-Q kernel's atom spacing
    // depends on the frequency: the aligning recording's atom hop factor
    // makes its columns as far apart as the reference's.
    FeatureSource aligningSource(double referenceFrequency, double f) const {
        const AlignmentMethod method = aligner.config.method;
        const std::shared_ptr<constantq::KernelCache> &kernels = aligner.reference->kernels();
        if (method == AlignmentMethod::Timewarp)
            return makeFeatureSource(method, aligner.aligning, f, aligner.tempDir, kernels);
        // Both spacings are taken at hop factor 1, so the factor is their ratio: e.g. a reference
        // spacing of 300 samples and an aligning one of 320 gives 0.9375.
        const double factor = double(atomSpacing(*kernels, aligner.reference->source().rate, referenceFrequency, 1.0)) /
                              double(atomSpacing(*kernels, aligner.aligning.rate, f, 1.0));
        return makeFeatureSource(method, aligner.aligning, f, aligner.tempDir, kernels, factor);
    }
};

}  // namespace

std::pair<Aligner, WorkStatus> advanceAligner(const Aligner &aligner, int64_t workMillis,
                                              const foundation::ClockFn &clock) {
    Log::info(LogCategory::Align, "EndToEndMATCHAligner: %1",
              [&] { return LogArgs{"advanceInternalState: " + alignerStateName(aligner.state)}; });
    // A shallow copy: the shared parts are the same objects in both values, which is why an older
    // value must not be advanced after a newer one.
    Aligner next = aligner;
    next.state = std::visit(Step{aligner, workMillis, clock}, aligner.state);
    return {next, alignerStatus(next)};
}

}  // namespace analysis
