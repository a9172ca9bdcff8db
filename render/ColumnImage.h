// The panes of analysis columns that the front end paints itself: a matrix
// image (one matrix column per analysis column) for the spectrogram-like
// kinds, and points (one per component) for the component kinds.
//
// Both read their columns with readPaneColumns (SummarisedColumns.h): whole,
// or middle first and the quarters after it under a budget, so a short
// budget still gives the pane's centre with complete = false.
//
//   ColumnImage im = drawColumnImage(tower, ColumnPane::of(t, d, width, mode), ImageScaling::normalised(2, 1.0));
#pragma once

#include <cstdint>

#include "foundation/ComponentSummary.h"
#include "foundation/Matrix.h"
#include "render/SummarisedColumns.h"

namespace render {

using ComponentMatrix = foundation::Matrix<foundation::ComponentSummary>;

// How an image's columns are scaled: as read, or each column normalised
// (RealVector::normalise's mode) and multiplied by a gain.
struct ImageScaling {
    bool normalise = false;
    uint8_t mode = 2;
    double gain = 1.0;

    static ImageScaling asRead() { return {}; }
    static ImageScaling normalised(uint8_t mode, double gain) { return {true, mode, gain}; }
};

// An image and where it sits: the time of its first column and the
// duration of one column.
struct ColumnImage {
    foundation::RealMatrix image;
    RealTime start, hop;
    bool complete = true;
};

// The columns the tower returns for the pane (no fill: the image holds the
// columns returned), scaled. Failures of the reads and of the time
// arithmetic are not caught.
ColumnImage drawColumnImage(const ColumnTower<foundation::RealMatrix> &tower, const ColumnPane &pane,
                            const ImageScaling &scaling, const foundation::ClockFn &clock);

// Every column normalised by `mode` and multiplied by `gain`, in the
// image's storage order. A column longer than 32 bits raises
// OverflowFailure.
foundation::RealMatrix scaledColumns(const foundation::RealMatrix &image, uint8_t mode, double gain);

// Where a point sits in time: at its column's time (the stereogram: its
// components carry no time of their own) or at its component's own position
// (the reassigned points).
enum class PointTime { Column, Own };

// Points and where their columns sit.
struct ColumnPoints {
    ComponentMatrix points;  // column-major, one matrix column per summary column
    RealTime start, hop;
    bool complete = true;
};

// The pane's columns (zero components where the tower has none) as points.
ColumnPoints drawColumnPoints(const ColumnTower<ComponentMatrix> &tower, const ColumnPane &pane, PointTime time,
                              const foundation::ClockFn &clock);

// Read columns as points: column i's components {value, position, weight}
// become {value, start + i x hop, weight} (PointTime::Column; the time
// overflow-checked) or stay as they are (PointTime::Own).
ColumnPoints pointsOf(const PaneColumns<ComponentMatrix> &columns, PointTime time);

}  // namespace render
