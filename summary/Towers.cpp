/*
 * Builds the ready-made towers. Each maker fills a LevelRecipe with a name, columnar flag, bound,
 * summariser, placeholder, temporary directory and clock. It hands that recipe, with the sources
 * and spans, to makeTower, which adds overview spans and wraps the recipe in the shared level
 * builder. Value towers go through makeValueTower; component towers adapt a component summariser
 * function and describe each source by its own rate and height. The three waveform towers read one
 * base wrapped by recentReadsOf, so a block read by one tower is answered from memory for the
 * others.
 */
#include "summary/Towers.h"

#include <deque>

#include "foundation/MathUtil.h"
#include "summary/ComponentSummarisers.h"

namespace summary {

using foundation::ComponentSummary;
using streams::SummaryKind;

namespace {

template <class T>
using SummariserOf = std::function<streams::GroupSummariser<streams::MatrixOf<T>>(double)>;

// Adapts a plain function of (k, matrix, rate) to summariserFor's shape. Given a rate, it returns
// a group summariser with the function pointer and that rate captured by value.
SummariserOf<ComponentSummary> componentSummariser(ComponentMatrix (*fn)(int64_t, const ComponentMatrix &, double)) {
    return [fn](double rate) {
        return [fn, rate](int64_t k, const ComponentMatrix &m) { return fn(k, m, rate); };
    };
}

// Each component source supplies its own rate and height, so the tower sorts and spans them like
// any other source.
std::vector<SourceDescription<streams::ComponentSource>> describe(const std::vector<streams::ComponentSource> &s) {
    std::vector<SourceDescription<streams::ComponentSource>> out;
    for (const auto &c : s) out.push_back({c.rate, c.height, c});
    return out;
}

}  // namespace

// Rms breaks out of the switch and reaches the final return, so it yields 0. Any kind not listed
// would also yield 0.
double placeholderOf(SummaryKind kind) {
    switch (kind) {
    case SummaryKind::Minimum:
        return std::numeric_limits<double>::infinity();
    case SummaryKind::Maximum:
        return -std::numeric_limits<double>::infinity();
    case SummaryKind::Rms:
        break;
    }
    return 0.0;
}

std::shared_ptr<SummaryTower> makeValueTower(const ValueTowerSpec &spec,
                                             std::vector<SourceDescription<streams::ColumnSource>> sources) {
    streams::LevelRecipe<double> recipe;
    recipe.name = spec.name;
    recipe.columnar = spec.columnar;
    recipe.bound = spec.bound;
    SummaryKind kind = spec.kind;
    // The rate argument is ignored because a column summariser depends only on the kind.
    recipe.summariserFor = [kind](double) { return streams::columnSummariser(kind); };
    recipe.placeholder = placeholderOf(kind);
    recipe.tempDir = spec.tempDir;
    recipe.clock = spec.clock;
    return makeTower<double>(std::move(sources), spec.spans, std::move(recipe), spec.durationHint, spec.largestSpan);
}

// For example, coarsest 16384 and largest 500000 give 81920 and then 327680. The next value,
// 1310720, exceeds largest and stops the loop. If largest is below five times coarsest, the result
// is empty. Checked::mul forms each product.
std::vector<int64_t> overviewSpans(int64_t coarsest, int64_t largest) {
    std::vector<int64_t> out;
    for (int64_t span = foundation::Checked::mul(coarsest, 5); span <= largest;
         span = foundation::Checked::mul(span, 4))
        out.push_back(span);
    return out;
}

std::vector<TowerWork> WaveformTowers::work(int64_t id, std::optional<RealTime> durationHint) const {
    // All three handles are built with columnar false.
    return {towerWork(minimum, id, false, durationHint), towerWork(maximum, id, false, durationHint),
            towerWork(rms, id, false, durationHint)};
}

void WaveformTowers::setBaseLength(const BaseLength &length) const {
    // Every tower gets the same length callback, which replaces any counting read it had before.
    for (const auto &tower : {minimum, maximum, rms}) tower->setBaseLength(length);
}

streams::ColumnSource recentReadsOf(streams::ColumnSource source, int64_t keep) {
    // The cache sits behind a shared_ptr that the new read captures, so every copy of the returned
    // source shares it.
    struct Recent {
        std::deque<streams::ReadResult> reads;
    };
    auto recent = std::make_shared<Recent>();
    auto read = source.read;
    source.read = [recent, read, keep](int64_t start, const streams::RenderMode &mode, int64_t count) {
        // The lookup is linear over at most keep reads. A zero count never hits the cache.
        for (const streams::ReadResult &r : recent->reads)
            if (r.start == start && r.count == count && count > 0) return r;
        streams::ReadResult r = read(start, mode, count);
        // Only complete reads that returned exactly the range asked for are stored, so clipped or
        // partial reads are repeated next time. When the cache is full the oldest read is dropped
        // first, and a keep of 0 stores nothing.
        if (r.complete && r.start == start && r.count == count && count > 0 && keep > 0) {
            if (int64_t(recent->reads.size()) >= keep) recent->reads.pop_front();
            recent->reads.push_back(r);
        }
        return r;
    };
    return source;
}

WaveformTowers makeWaveformTowers(const std::string &name, const streams::RandomAccess &audio,
                                  std::optional<RealTime> durationHint, const TempDir &tempDir,
                                  const foundation::ClockFn &clock) {
    // Each tower reads a block at its base and at span 32; the three may be a block apart.
    streams::ColumnSource base = recentReadsOf(towerSourceOf(audio), 6);
    // make captures name, audio, base, the hint, tempDir and clock by reference, which holds only
    // while this function runs.
    auto make = [&](const char *suffix, SummaryKind kind) {
        ValueTowerSpec spec{name + suffix, waveformSpans, kind, false, waveformBound, durationHint, tempDir, clock};
        // Each tower gets a copy of base, and all copies share the one cache.
        return makeValueTower(spec, {{audio.rate, audio.height, base}});
    };
    WaveformTowers w;
    w.minimum = make("-min", SummaryKind::Minimum);
    w.maximum = make("-max", SummaryKind::Maximum);
    w.rms = make("-rms", SummaryKind::Rms);
    return w;
}

std::shared_ptr<SummaryTower> makeSpectrogramTower(const std::string &name, const streams::ColumnSource &columns,
                                                   const std::vector<int64_t> &spans, std::optional<int64_t> limit,
                                                   std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                   const foundation::ClockFn &clock,
                                                   std::optional<int64_t> largestSpan) {
    // The limit becomes the recipe's bound, and the tower is columnar with maximum summaries.
    ValueTowerSpec spec{name, spans, SummaryKind::Maximum, true, limit, durationHint, tempDir, clock, largestSpan};
    return makeValueTower(spec, {{columns.rate, columns.height, columns}});
}

std::shared_ptr<ComponentTower> makeStereogramTower(const std::string &name,
                                                    const std::vector<streams::ComponentSource> &sources,
                                                    std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                    const foundation::ClockFn &clock,
                                                    std::optional<int64_t> largestSpan) {
    streams::LevelRecipe<ComponentSummary> recipe;
    recipe.name = name;
    recipe.columnar = true;
    recipe.bound = stereogramBound;
    // The recipe's placeholder is not set here, so it keeps the recipe's default.
    recipe.summariserFor = componentSummariser(&ComponentBinningWithoutTimeSummaryTowerFn::summariser);
    recipe.tempDir = tempDir;
    recipe.clock = clock;
    return makeTower<ComponentSummary>(describe(sources), stereogramSpans, std::move(recipe), durationHint,
                                       largestSpan);
}

std::shared_ptr<ComponentTower> makeReassigningTower(const std::string &name, const streams::ComponentSource &source,
                                                     std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                     const foundation::ClockFn &clock,
                                                     std::optional<int64_t> largestSpan) {
    streams::LevelRecipe<ComponentSummary> recipe;
    recipe.name = name;
    recipe.columnar = true;
    // Unlike the stereogram recipe, this one sets no bound.
    recipe.summariserFor = componentSummariser(&ComponentSummaryTowerFn::summariser);
    recipe.tempDir = tempDir;
    recipe.clock = clock;
    // The tower has a single source, so it has no higher sources and its spans beyond the base are
    // all synthetic.
    return makeTower<ComponentSummary>(describe({source}), reassigningSpans, std::move(recipe), durationHint,
                                       largestSpan);
}

}  // namespace summary
