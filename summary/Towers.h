// The towers the region wiring builds, ready made: each picks its summariser,
// placeholder, spans and bound (files below it, memory from it on; none:
// everything in memory), and its levels come from the one level builder
// (streams::summariesOfAllSummaries).
//
//   tower                          base          summariser, placeholder      spans                  bound
//   waveform minimum/maximum/rms   audio         minimum/maximum/rms,          32 256 4096 65536      4096
//                                                +inf/-inf/0
//   CQ                             columns       maximum, -inf                 4 16 ... 16384         4096
//   melodic range                  columns       maximum, -inf                 4 16 ... 16384         none
//   pitch track background         columns       maximum, -inf                 4 16 256               none
//   log magnitude                  columns       maximum, -inf                 4 16 ... 16384         4096
//   stereogram                     hop 32 (+512) 81-bin histogram, zero        1 4 32 256             4096
//   reassigning spectrogram        components    merging, zero                 4 16 256 8192          none
//
// The towers drawn as column panes (all but the waveform's) also take the
// largest span a pane asks for, and add overview levels up to it
// (overviewSpans).
//
//   WaveformTowers w = makeWaveformTowers("3/waveform", file.frames(), hint, tempDir);
//   auto cq = makeSpectrogramTower("3/cq", cqColumns, spectrogramSpans, std::nullopt, hint, tempDir);
//   renderer.towers = w.work(3, hint);
//   renderer.towers.push_back(towerWork(cq, 3, true, hint));
//   const auto &level = w.maximum->levelForSpan(framesPerPixel);
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ComponentSummary.h"
#include "streams/ColumnSummary.h"
#include "streams/SummariesOfAllSummaries.h"
#include "summary/SummaryTower.h"

namespace summary {

using TempDir = storage::TempBackingFileFn::Dir;

template <class T>
using TowerOf = BasicSummaryTower<streams::SourceOf<T>>;
// The tower of component columns (stereogram, reassigning spectrogram).
using ComponentTower = TowerOf<foundation::ComponentSummary>;

inline const std::vector<int64_t> waveformSpans{32, 256, 4096, 65536};
inline const std::vector<int64_t> spectrogramSpans{4, 16, 64, 256, 1024, 4096, 16384};
inline const std::vector<int64_t> pitchBackgroundSpans{4, 16, 256};
inline const std::vector<int64_t> stereogramSpans{1, 4, 32, 256};
inline const std::vector<int64_t> reassigningSpans{4, 16, 256, 8192};
inline constexpr int64_t waveformBound = 4096;
inline constexpr int64_t logMagnitudeLimit = 4096;
inline constexpr int64_t cqBound = 4096;
inline constexpr int64_t stereogramBound = 4096;

// The tower's level builder: every synthetic level made by
// summariesOfAllSummaries with the recipe, carrying the base's duration hint.
template <class T>
LevelBuilder<streams::SourceOf<T>> levelBuilder(streams::LevelRecipe<T> recipe,
                                                std::optional<RealTime> durationHint) {
    return [recipe = std::move(recipe), durationHint](const Level<streams::SourceOf<T>> &below, int64_t requested) {
        streams::BasicSummaryLevel<T> level = streams::summariesOfAllSummaries(
            streams::BasicSummaryLevel<T>{below.span, below.source, durationHint}, requested, recipe);
        return std::pair{std::move(level.source), level.span};
    };
}

// The spans of a column tower's overview levels, above its coarsest span:
// five times that span, then four times the one before, while at most
// `largest` (the most base columns one drawn column of a pane can stand
// for). A pane takes the level of the largest span not above the base
// columns one of its columns stands for, so up to four times the coarsest
// span it still reads the coarsest level, and beyond, a level that
// summarises every column of its stretch; the largest overview span is
// more than a quarter of `largest`, so no pane reads past four times it.
std::vector<int64_t> overviewSpans(int64_t coarsest, int64_t largest);

// A tower of any kind: its name (in the log lines), sources, requested
// spans, the recipe of its levels (the recipe's name and columnar flag are
// the tower's), the base's duration hint and, for a tower drawn as a column
// pane, the largest span such a pane asks for (overview levels up to it,
// overviewSpans; none: no overview levels).
template <class T>
std::shared_ptr<TowerOf<T>> makeTower(std::vector<SourceDescription<streams::SourceOf<T>>> sources,
                                      const std::vector<int64_t> &spans, streams::LevelRecipe<T> recipe,
                                      std::optional<RealTime> durationHint,
                                      std::optional<int64_t> largestSpan = std::nullopt) {
    std::string name = recipe.name;
    bool columnar = recipe.columnar;
    std::vector<int64_t> overview;
    if (largestSpan) overview = overviewSpans(spans.empty() ? 1 : spans.back(), *largestSpan);
    return TowerOf<T>::make(std::move(name), std::move(sources), spans, columnar,
                            levelBuilder<T>(std::move(recipe), durationHint), overview);
}

// The handle the idle work holds on a tower: its base rate, the id in its
// work log lines and its columnar flag and duration hint.
template <class Source>
TowerWork towerWork(std::shared_ptr<BasicSummaryTower<Source>> tower, int64_t id, bool columnar,
                    std::optional<RealTime> durationHint) {
    double rate = tower->levels().front().source.rate;
    return TowerWork{rate, id, columnar, std::move(tower), towerStatusCell(), durationHint};
}

// The placeholder of a summary kind: +inf for minimum, -inf for maximum,
// 0 for rms (what a slot that cannot be computed shows).
double placeholderOf(streams::SummaryKind kind);

// A tower of real values summarised by one kind.
struct ValueTowerSpec {
    std::string name;
    std::vector<int64_t> spans;
    streams::SummaryKind kind = streams::SummaryKind::Maximum;
    bool columnar = true;
    std::optional<int64_t> bound = std::nullopt;
    std::optional<RealTime> durationHint = std::nullopt;
    TempDir tempDir;
    // The clock the reads compare their deadlines with: always given (a read
    // under a deadline would call an empty one).
    foundation::ClockFn clock;
    // For a tower drawn as a column pane: see makeTower.
    std::optional<int64_t> largestSpan = std::nullopt;
};
std::shared_ptr<SummaryTower> makeValueTower(const ValueTowerSpec &spec,
                                             std::vector<SourceDescription<streams::ColumnSource>> sources);

// A source that answers a read repeating one of its last `keep` complete
// reads (same start, same count) from memory instead of reading again. The
// three waveform towers read the same blocks of audio, each at its base and
// for its span-32 level: with it the file is read once per block.
streams::ColumnSource recentReadsOf(streams::ColumnSource source, int64_t keep);

// The waveform's three towers over a recording's audio (one row per
// channel), named "<name>-min", "<name>-max", "<name>-rms": spans 32 and 256
// in files, 4096 and 65536 in memory. The towers share one base, the audio
// behind recentReadsOf.
struct WaveformTowers {
    std::shared_ptr<SummaryTower> minimum;
    std::shared_ptr<SummaryTower> maximum;
    std::shared_ptr<SummaryTower> rms;

    // Their work handles, minimum, maximum, rms, each with its own status.
    std::vector<TowerWork> work(int64_t id, std::optional<RealTime> durationHint) const;
    // Gives the three towers the audio's length, so that their work counts
    // the base's frames instead of reading them again.
    void setBaseLength(const BaseLength &length) const;
};
WaveformTowers makeWaveformTowers(const std::string &name, const streams::RandomAccess &audio,
                                  std::optional<RealTime> durationHint, const TempDir &tempDir,
                                  const foundation::ClockFn &clock);

// A spectrogram pane's tower over its column source (melodic range, pitch
// track background: no limit; log magnitude: logMagnitudeLimit; CQ: cqBound):
// maxima, placeholder -inf. The largest span: see makeTower.
std::shared_ptr<SummaryTower> makeSpectrogramTower(const std::string &name, const streams::ColumnSource &columns,
                                                   const std::vector<int64_t> &spans, std::optional<int64_t> limit,
                                                   std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                   const foundation::ClockFn &clock,
                                                   std::optional<int64_t> largestSpan = std::nullopt);

// The stereogram's tower over its hop-32 source and (when given) its hop-512
// one: 81-bin histograms, zero components, packed files below 4096.
std::shared_ptr<ComponentTower> makeStereogramTower(const std::string &name,
                                                    const std::vector<streams::ComponentSource> &sources,
                                                    std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                    const foundation::ClockFn &clock,
                                                    std::optional<int64_t> largestSpan = std::nullopt);

// The reassigning spectrogram's tower: merged components, zero components,
// every level in memory (positions kept; the folder's released list takes
// them when they end).
std::shared_ptr<ComponentTower> makeReassigningTower(const std::string &name, const streams::ComponentSource &source,
                                                     std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                     const foundation::ClockFn &clock,
                                                     std::optional<int64_t> largestSpan = std::nullopt);

}  // namespace summary
