#include "panes/Pane.h"

#include "streams/BlockResampler.h"

namespace panes {

namespace {

// Each alternative of Pane sits at the index of its kind, so no two
// alternatives share a kind and every kind has one.
template <size_t... I>
constexpr bool inKindOrder(std::index_sequence<I...>) {
    return ((size_t(std::variant_alternative_t<I, Pane>::kind) == I) && ...);
}
static_assert(std::variant_size_v<Pane> == size_t(PaneKind::TimeRulerTicks) + 1);
static_assert(inKindOrder(std::make_index_sequence<std::variant_size_v<Pane>>()));

}  // namespace

DisplayResampler::DisplayResampler() = default;
DisplayResampler::~DisplayResampler() = default;

streams::BlockResampler &DisplayResampler::get() {
    if (!resampler_) resampler_ = std::make_unique<streams::BlockResampler>(1, 0);
    return *resampler_;
}

PaneKind kindOf(const Pane &pane) {
    return std::visit([](const auto &p) { return std::decay_t<decltype(p)>::kind; }, pane);
}

}  // namespace panes
