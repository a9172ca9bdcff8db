// A summary tower: a base source read at one frame per summary, and coarser
// levels of fixed spans (base frames per summary), each itself a source, so
// that a long stretch can be drawn from a bounded number of summaries.
//
// A level is a source the caller already has at a coarser rate (origin
// "source") or one the tower's level builder makes by summarising the level
// below (origin "synthetic"). The tower is generic over its sources: real
// columns (streams::ColumnSource) or component columns; anything whose
// `read(start, mode, count)` gives a result with start, count and complete.
// A tower drawn as a column pane may carry overview levels above its own
// coarsest one: synthetic levels like the others, which the idle work brings
// up behind the own levels without a share of its budget (RegionWork.h).
//
//   auto tower = SummaryTower::make("3/wave-max", {{48000.0, 2, audio}}, {32, 256, 4096, 65536}, builder);
//   const auto &level = tower->levelForSpan(framesPerColumn);   // then read level.source
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "streams/RandomAccess.h"
#include "summary/Work.h"

namespace summary {

// One level: base frames per summary (1 for the base), whether the tower
// made it, and the source its summaries are read through (summary i covers
// base frames i * span to (i + 1) * span - 1).
template <class Source>
struct Level {
    int64_t span = 1;
    bool synthetic = false;
    Source source;
};

// A source handed to a tower: its rate (frames or summaries per second),
// height (values per frame) and the source.
template <class Source>
struct SourceDescription {
    double rate = 0.0;
    int64_t height = 0;
    Source source;
};

// Makes a synthetic level over the level below (`below`, of rate
// `belowRate`) for a requested span: the level below's span times
// k = requested div below span. Returns the new level's source and the span
// it reached.
template <class Source>
using LevelBuilder = std::function<std::pair<Source, int64_t>(const Level<Source> &below, int64_t requestedSpan)>;

namespace towerdetail {

// What the walk over the requested spans decided: for each level after the
// base, the index of the higher source it is, or -1 for a synthetic level
// of that span; and how many higher sources were left over.
struct Plan {
    std::vector<std::pair<int64_t, int64_t>> levels;  // (requested span, source index or -1)
    int64_t leftOver = 0;
};

// The spans of the higher sources (base rate / rate, rounded to nearest):
// a rate that does not divide the base rate within 1e-8 logs a WARNING and
// fails with Fail("Span").
std::vector<int64_t> inspectSources(const std::string &name, double baseRate, const std::vector<double> &higherRates);

// Logs the base's two INFO lines and walks the requested spans.
Plan plan(const std::string &name, double baseRate, bool columnar, const std::vector<int64_t> &higherSpans,
          const std::vector<int64_t> &requestedSpans);

// The ERROR line and Fail("summary span mismatch").
[[noreturn]] void spanMismatch(const std::string &name, int64_t requested, int64_t reached);

// Once every level is built: the WARNING about higher sources left over
// (when there are any), then the INFO line "summaries will be: span 1,
// origin source; ...".
void logLevels(const std::string &name, const std::vector<std::pair<int64_t, bool>> &spansAndOrigins,
               int64_t leftOver);

// The index of the level for a requested span (the largest span not above
// it, the first of equal spans); the ERROR line and
// Fail("no summaries available") when none qualifies.
int64_t levelIndexForSpan(const std::string &name, const std::vector<int64_t> &spans, int64_t requestedSpan);

// Fail("Span"): no sources at all.
[[noreturn]] void noSources();

}  // namespace towerdetail

// The length of a tower's base in frames, when known.
using BaseLength = std::function<std::optional<int64_t>()>;
// The work step's read of a tower's base: what a read of the base with the
// same arguments would return, counts only (the frames are not wanted).
using BaseCounts = std::function<WorkRead(int64_t start, const streams::RenderMode &mode, int64_t count)>;

// What a read of `count` frames from start gives over a source of `frames`
// frames: the clipped start, the frames there are, final.
WorkRead countsWithin(int64_t frames, int64_t start, int64_t count);

template <class Source>
class BasicSummaryTower : public TowerLevels {
public:
    // Sorts the sources by rate, highest first: the first is the base, the
    // others the higher sources. Then walks the requested spans (ascending;
    // a first span of 1 is the base itself): a higher source whose span is
    // the requested span becomes that level; one the walk has passed is left
    // over; any other requested span is a synthetic level built on the level
    // below, which must reach that span. The overview spans (ascending, each
    // a multiple of the one before) add synthetic levels above the coarsest
    // one, which the work step does not share its budget with (see
    // ownLevelCount). Failures: Fail("Span") for no sources or a rate that
    // does not divide the base rate; Fail("summary span mismatch").
    static std::shared_ptr<BasicSummaryTower> make(std::string name, std::vector<SourceDescription<Source>> sources,
                                                   const std::vector<int64_t> &requestedSpans, bool columnar,
                                                   const LevelBuilder<Source> &builder,
                                                   const std::vector<int64_t> &overviewSpans = {}) {
        if (sources.empty()) towerdetail::noSources();
        std::stable_sort(sources.begin(), sources.end(),
                         [](const auto &a, const auto &b) { return a.rate > b.rate; });
        std::vector<double> higherRates;
        for (size_t i = 1; i < sources.size(); ++i) higherRates.push_back(sources[i].rate);
        std::vector<int64_t> higherSpans = towerdetail::inspectSources(name, sources.front().rate, higherRates);
        towerdetail::Plan p = towerdetail::plan(name, sources.front().rate, columnar, higherSpans, requestedSpans);

        std::vector<Level<Source>> levels{Level<Source>{1, false, sources.front().source}};
        auto addSynthetic = [&](int64_t requested) {
            auto [source, reached] = builder(levels.back(), requested);
            if (reached != requested) towerdetail::spanMismatch(name, requested, reached);
            levels.push_back(Level<Source>{reached, true, std::move(source)});
        };
        for (const auto &[requested, sourceIndex] : p.levels) {
            if (sourceIndex >= 0) {
                size_t i = static_cast<size_t>(sourceIndex);
                levels.push_back(Level<Source>{higherSpans[i], false, sources[i + 1].source});
                continue;
            }
            addSynthetic(requested);
        }
        const int64_t own = static_cast<int64_t>(levels.size());
        for (int64_t requested : overviewSpans) addSynthetic(requested);
        std::vector<std::pair<int64_t, bool>> described;
        for (const auto &l : levels) described.emplace_back(l.span, l.synthetic);
        towerdetail::logLevels(name, described, p.leftOver);
        return std::shared_ptr<BasicSummaryTower>(new BasicSummaryTower(std::move(name), std::move(levels), own));
    }

    const std::vector<Level<Source>> &levels() const { return levels_; }

    // The level with the largest span not above the requested span (callers
    // starting from a real number of frames per summary round it their own
    // way and raise it to at least 1).
    const Level<Source> &levelForSpan(int64_t requestedSpan) const {
        std::vector<int64_t> spans;
        spans.reserve(levels_.size());
        for (const auto &l : levels_) spans.push_back(l.span);
        return levels_[static_cast<size_t>(towerdetail::levelIndexForSpan(name_, spans, requestedSpan))];
    }

    const std::string &name() const override { return name_; }
    int64_t levelCount() const override { return static_cast<int64_t>(levels_.size()); }
    int64_t ownLevelCount() const override { return ownLevels_; }
    int64_t levelSpan(int64_t level) const override { return levels_.at(static_cast<size_t>(level)).span; }
    // The work step reads levels for their counts only: the base's through
    // its counting read when it has one.
    WorkRead readLevel(int64_t level, int64_t start, const streams::RenderMode &mode, int64_t count) override {
        if (level == 0 && baseCounts_) return baseCounts_(start, mode, count);
        auto r = levels_.at(static_cast<size_t>(level)).source.read(start, mode, count);
        return WorkRead{r.start, r.count, r.complete};
    }
    // Gives the base a counting read for the work step, which then never
    // reads the base's frames.
    void setBaseCounts(BaseCounts counts) { baseCounts_ = std::move(counts); }
    // The work step advances the base through the columnar instance behind
    // it (its `advance`): at least one block of its stream whatever the
    // budget, counting only the columns it holds, so that the levels above,
    // which ask only for what the base holds, never compute the base.
    template <class Instance>
    void setBaseAdvance(std::shared_ptr<Instance> instance) {
        setBaseCounts([instance = std::move(instance)](int64_t start, const streams::RenderMode &mode, int64_t count) {
            const auto e = instance->advance(start, mode, count);
            return WorkRead{e.start, e.count, e.complete};
        });
    }
    // Gives the base's length in frames (absent while it is not known): while
    // it is known, the base's work reads return as many frames as it has from
    // start, at most count, without reading them.
    void setBaseLength(BaseLength length) {
        setBaseCounts([length = std::move(length), base = levels_.front().source](
                          int64_t start, const streams::RenderMode &mode, int64_t count) {
            if (const std::optional<int64_t> frames = length()) return countsWithin(*frames, start, count);
            auto r = base.read(start, mode, count);
            return WorkRead{r.start, r.count, r.complete};
        });
    }

private:
    BasicSummaryTower(std::string name, std::vector<Level<Source>> levels, int64_t ownLevels)
        : name_(std::move(name)), levels_(std::move(levels)), ownLevels_(ownLevels) {
        resetFills(levelCount());
    }

    std::string name_;
    std::vector<Level<Source>> levels_;
    int64_t ownLevels_ = 0;
    BaseCounts baseCounts_;
};

// The tower of real-valued summaries (audio frames, analysis columns).
using SummaryTower = BasicSummaryTower<streams::ColumnSource>;

// The tower a work handle holds, as the tower of its sources (null when it
// is a tower of other sources).
template <class Source>
std::shared_ptr<BasicSummaryTower<Source>> towerOf(const TowerWork &t) {
    return std::dynamic_pointer_cast<BasicSummaryTower<Source>>(t.tower);
}

// An audio RandomAccess handed to a tower as its base.
streams::ColumnSource towerSourceOf(const streams::RandomAccess &audio);

}  // namespace summary
