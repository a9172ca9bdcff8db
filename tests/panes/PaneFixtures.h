// Panes made by hand for the tests of panes and of the state.
#pragma once

#include "foundation/Failure.h"
#include "panes/RegionWork.h"

#include <memory>
#include <variant>

namespace panetest {

// The pane of the kind with nothing wired: no towers, columns or drawing
// state, default values.
template <size_t I = 0>
panes::Pane emptyPane(panes::PaneKind kind) {
    if constexpr (I < std::variant_size_v<panes::Pane>) {
        using Alternative = std::variant_alternative_t<I, panes::Pane>;
        if (Alternative::kind == kind) return Alternative{};
        return emptyPane<I + 1>(kind);
    } else {
        throw foundation::Fail("no pane of that kind");
    }
}

inline std::shared_ptr<panes::RegionWork> emptyWork(panes::PaneKind kind) {
    return std::make_shared<panes::RegionWork>(emptyPane(kind));
}

}  // namespace panetest
