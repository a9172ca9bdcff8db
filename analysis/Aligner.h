// The aligner of one recording to the alignment reference: a resumable state
// machine that the idle work advances one bounded step at a time.
//
//   JustCreated -> [EstimatingTuning ->] ReferenceFeatures -> AligningFeatures
//               -> CalculatingAlignment -> Aligned (or Failed)
//
// "timewarp" compares semitone-spaced features (20-ms hops) at 440 Hz;
// "timewarp-with-tuning" first estimates both recordings' tuning histograms,
// then compares constant-Q magnitudes (12 bins an octave over six octaves
// around each recording's tuning frequency). The reference's feature columns
// are the warping's X, the aligning recording's its Y.
//
// An aligner is a value: each step returns the next one. The parts that
// advance (feature readers, tuning accumulations, the warping run) are held
// by shared pointers, so an older value must not be advanced again once a
// newer one has been.
//
//   Aligner a = Aligner::make(recordingSource, referenceSource, AlignmentMethod::Timewarp, tempDir);
//   while (!status.finished()) std::tie(a, status) = advanceAligner(a, 40);
#pragma once

#include "analysis/FeatureColumns.h"
#include "analysis/Tuning.h"
#include "analysis/Warping.h"
#include "analysis/WorkStatus.h"
#include "foundation/Result.h"
#include "foundation/SessionChoices.h"
#include "storage/TempBackingFile.h"
#include "streams/BlockStream.h"
#include "streams/RandomAccess.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace analysis {

using foundation::AlignmentMethod;

struct AlignerConfig {
    AlignmentMethod method = AlignmentMethod::Timewarp;
    bool estimateTuning = false;
    WarpingParameters warping;

    static AlignerConfig of(AlignmentMethod method);
};

// The "timewarp" features: 20-ms hops at 24 kHz.
inline constexpr int64_t semitoneFeatureHop = 480;

// The feature columns of one recording, read from its feature stream within
// a time budget per call, kept in a file in tempDir (FeatureColumns).
class FeatureReader {
public:
    FeatureReader(std::unique_ptr<streams::BlockStream> stream, double rate,
                  const storage::TempBackingFileFn::Dir &tempDir = storage::TempBackingFileFn::Dir());

    // Reads blocks until workMillis have passed or the stream has ended;
    // true once it has ended. A store failure raises FeatureStoreFailure,
    // then and on every later call.
    bool advance(int64_t workMillis, const foundation::ClockFn &clock);
    bool ended() const { return ended_; }
    int64_t count() const { return columns_ ? columns_->count() : 0; }
    double rate() const { return rate_; }
    // The columns read, for the warping: each column is added as it is read
    // (columns of unequal heights are compared over the shorter one).
    SharedColumns columns() const;

private:
    bool read(int64_t workMillis, const foundation::ClockFn &clock);
    void add(const std::vector<double> &column);

    std::unique_ptr<streams::BlockStream> stream_;
    double rate_;
    storage::TempBackingFileFn::Dir tempDir_;
    std::shared_ptr<FeatureColumns> columns_;
    bool ended_ = false;
    std::exception_ptr failure_;  // the store's failure, raised again as it came
};

// The feature stream of one recording's analysis source for a method, at its
// feature tuning frequency, its columns kept in tempDir; `atomHopFactor` only
// for the constant-Q features.
struct FeatureSource {
    std::shared_ptr<FeatureReader> reader;
};
// The constant-Q features take their kernels from `kernels`.
FeatureSource makeFeatureSource(AlignmentMethod method, const streams::RandomAccess &source, double tuningFrequency,
                                const storage::TempBackingFileFn::Dir &tempDir,
                                const std::shared_ptr<constantq::KernelCache> &kernels, double atomHopFactor = 1.0);

// The analyses of one reference that every aligner against it shares: its
// tuning histogram and its feature columns (per method and tuning
// frequency). Each is made by the first aligner that asks for it; whichever
// aligner steps next advances it, so the reference is analysed once however
// many recordings are aligned to it. Its constant-Q analyses, and those of
// the aligners against it, take their kernels from `kernels` (the server's
// cache, from its context).
class SharedReference {
public:
    SharedReference(streams::RandomAccess reference, std::shared_ptr<constantq::KernelCache> kernels)
        : reference_(std::move(reference)), kernels_(std::move(kernels)) {}

    const streams::RandomAccess &source() const { return reference_; }
    const std::shared_ptr<constantq::KernelCache> &kernels() const { return kernels_; }
    std::shared_ptr<TuningAccumulation> tuning();
    FeatureSource features(AlignmentMethod method, double tuningFrequency,
                           const storage::TempBackingFileFn::Dir &tempDir);

private:
    struct Features {
        AlignmentMethod method;
        double tuningFrequency;
        FeatureSource source;
    };
    streams::RandomAccess reference_;
    std::shared_ptr<constantq::KernelCache> kernels_;
    std::shared_ptr<TuningAccumulation> tuning_;
    std::vector<Features> features_;
};

namespace AlignerState {
struct JustCreated {};
struct EstimatingTuning {
    std::shared_ptr<TuningAccumulation> reference, aligning;
    std::optional<std::vector<double>> referenceHistogram, aligningHistogram;
};
struct ReferenceFeatures {
    int64_t read = 0;
    double differenceSemis = 0.0;
    double tuningFrequency = 440.0;
    FeatureSource reference;
};
struct AligningFeatures {
    int64_t read = 0;
    double tuningFrequency = 440.0;  // the aligning recording's
    double differenceSemis = 0.0;
    FeatureSource reference, aligning;
};
struct CalculatingAlignment {
    std::shared_ptr<Warping> warping;
    double tuningFrequency = 440.0;
};
struct Aligned {
    AlignedResult result;
};
// Ended without a result (a store failed); not retried. `failure`: the
// failure as it came (its description is the front end's error response's
// reason; its code, a full disk's ENOSPC, says whether it lacked room).
struct Failed {
    foundation::Failed failure;
};
}  // namespace AlignerState

using AlignerStateValue =
    std::variant<AlignerState::JustCreated, AlignerState::EstimatingTuning, AlignerState::ReferenceFeatures,
                 AlignerState::AligningFeatures, AlignerState::CalculatingAlignment, AlignerState::Aligned,
                 AlignerState::Failed>;

// The name of a state in the aligner's log lines ("JUST_CREATED", ...).
std::string alignerStateName(const AlignerStateValue &state);

struct Aligner {
    AlignerConfig config;
    streams::RandomAccess aligning;             // the aligning recording's analysis source
    std::shared_ptr<SharedReference> reference;  // the reference's source and analyses
    storage::TempBackingFileFn::Dir tempDir;
    AlignerStateValue state;

    static Aligner make(const streams::RandomAccess &aligning, const streams::RandomAccess &reference,
                        AlignmentMethod method, const storage::TempBackingFileFn::Dir &tempDir,
                        std::shared_ptr<constantq::KernelCache> kernels);
    // An aligner sharing the reference's analyses (and kernel cache) with
    // others.
    static Aligner make(const streams::RandomAccess &aligning, std::shared_ptr<SharedReference> reference,
                        AlignmentMethod method, const storage::TempBackingFileFn::Dir &tempDir);
};

WorkStatus alignerStatus(const Aligner &aligner);

// One step: runs the handler of the aligner's state within workMillis and
// returns the next aligner with its status (working; complete once aligned;
// failed once the warping has failed). Logs "EndToEndMATCHAligner:
// advanceInternalState: <STATE>" under "align". A source that is not mono
// 24 kHz raises from JustCreated (the precondition names
// "Align.makeFeatureRA").
std::pair<Aligner, WorkStatus> advanceAligner(const Aligner &aligner, int64_t workMillis,
                                              const foundation::ClockFn &clock);

}  // namespace analysis
