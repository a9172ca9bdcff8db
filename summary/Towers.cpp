#include "summary/Towers.h"

#include "summary/ComponentSummarisers.h"

namespace summary {

using foundation::ComponentSummary;
using streams::SummaryKind;

namespace {

template <class T>
using SummariserOf = std::function<streams::GroupSummariser<streams::MatrixOf<T>>(double)>;

SummariserOf<ComponentSummary> componentSummariser(ComponentMatrix (*fn)(int64_t, const ComponentMatrix &, double)) {
    return [fn](double rate) {
        return [fn, rate](int64_t k, const ComponentMatrix &m) { return fn(k, m, rate); };
    };
}

std::vector<SourceDescription<streams::ComponentSource>> describe(const std::vector<streams::ComponentSource> &s) {
    std::vector<SourceDescription<streams::ComponentSource>> out;
    for (const auto &c : s) out.push_back({c.rate, c.height, c});
    return out;
}

}  // namespace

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
    recipe.summariserFor = [kind](double) { return streams::columnSummariser(kind); };
    recipe.placeholder = placeholderOf(kind);
    recipe.tempDir = spec.tempDir;
    recipe.clock = spec.clock;
    return makeTower<double>(std::move(sources), spec.spans, std::move(recipe), spec.durationHint);
}

std::vector<TowerWork> WaveformTowers::work(int64_t id, std::optional<RealTime> durationHint) const {
    return {towerWork(minimum, id, false, durationHint), towerWork(maximum, id, false, durationHint),
            towerWork(rms, id, false, durationHint)};
}

WaveformTowers makeWaveformTowers(const std::string &name, const streams::RandomAccess &audio,
                                  std::optional<RealTime> durationHint, const TempDir &tempDir,
                                  const streams::ClockFn &clock) {
    auto make = [&](const char *suffix, SummaryKind kind) {
        ValueTowerSpec spec{name + suffix, waveformSpans, kind, false, waveformBound, durationHint, tempDir, clock};
        return makeValueTower(spec, {{audio.rate, audio.height, towerSourceOf(audio)}});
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
                                                   const streams::ClockFn &clock) {
    ValueTowerSpec spec{name, spans, SummaryKind::Maximum, true, limit, durationHint, tempDir, clock};
    return makeValueTower(spec, {{columns.rate, columns.height, columns}});
}

std::shared_ptr<ComponentTower> makeStereogramTower(const std::string &name,
                                                    const std::vector<streams::ComponentSource> &sources,
                                                    std::optional<RealTime> durationHint, const TempDir &tempDir,
                                                    const streams::ClockFn &clock) {
    streams::LevelRecipe<ComponentSummary> recipe;
    recipe.name = name;
    recipe.columnar = true;
    recipe.bound = stereogramBound;
    recipe.summariserFor = componentSummariser(&ComponentBinningWithoutTimeSummaryTowerFn::summariser);
    recipe.tempDir = tempDir;
    recipe.clock = clock;
    return makeTower<ComponentSummary>(describe(sources), stereogramSpans, std::move(recipe), durationHint);
}

std::shared_ptr<ComponentTower> makeReassigningTower(const std::string &name, const streams::ComponentSource &source,
                                                     std::optional<RealTime> durationHint,
                                                     const streams::ClockFn &clock) {
    streams::LevelRecipe<ComponentSummary> recipe;
    recipe.name = name;
    recipe.columnar = true;
    recipe.summariserFor = componentSummariser(&ComponentSummaryTowerFn::summariser);
    recipe.clock = clock;
    return makeTower<ComponentSummary>(describe({source}), reassigningSpans, std::move(recipe), durationHint);
}

}  // namespace summary
