// One summary record of a component summary tower: a value with its weight and
// its position. Kept by the file-backed stores and sent as the points of a
// points pane.
#pragma once

#include <cstdint>

namespace foundation {

struct ComponentSummary {
    double value = 0.0;
    int64_t position = 0;
    double weight = 0.0;

    bool operator==(const ComponentSummary &) const = default;
};

}  // namespace foundation
