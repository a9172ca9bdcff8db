// Summary towers over audio for the waveform's tests: built with
// SummaryTower::make and a level builder that summarises the level below in
// memory (minimum, maximum or RMS of each span's frames, per channel).
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "streams/RandomAccess.h"
#include "summary/SummaryTower.h"

namespace rendertest {

// waveformTower indexes its names array by int(kind), so this order must stay Minimum, Maximum,
// Rms to match "min", "max", "rms".
enum class SummaryKind { Minimum, Maximum, Rms };

// An in-memory source of the given rows (one a channel) at `rate`.
inline streams::ColumnSource memorySource(std::vector<std::vector<double>> rows, double rate) {
    // The height is taken here because the rows are moved into the read lambda below.
    const int64_t height = int64_t(rows.size());
    streams::ColumnSource s;
    s.rate = rate;
    s.height = height;
    s.read = [rows = std::move(rows)](int64_t start, const streams::RenderMode &, int64_t count) {
        streams::ReadResult r;
        // A negative start is moved to 0 and the count loses the frames before 0: start -3, count
        // 10 reads frames 0 to 6.
        if (start < 0) count += start, start = 0;
        // The count is clipped to the frames left after start, and is 0 at or past the end; the
        // length comes from rows[0], so a read needs at least one row.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(rows[0].size()) - start));
        r.start = start, r.count = n, r.complete = true;
        // Empty columns of the right height are set first, so the early return on an empty read
        // still reports every channel.
        r.data = streams::emptyColumns(int64_t(rows.size()));
        if (n == 0) return r;
        std::vector<std::vector<double>> columns;
        // Each column holds one frame's sample from every channel; the list is then assembled
        // column-major.
        for (int64_t i = start; i < start + n; ++i) {
            std::vector<double> col;
            for (const auto &row : rows) col.push_back(row[size_t(i)]);
            columns.push_back(std::move(col));
        }
        r.data = foundation::RealMatrix::fromVectorList(columns, foundation::StorageOrder::ColumnMajor);
        return r;
    };
    return s;
}

// The same frames as audio.
inline streams::RandomAccess memoryAudio(std::vector<std::vector<double>> rows, double rate) {
    const streams::ColumnSource s = memorySource(std::move(rows), rate);
    return streams::RandomAccess{s.startTime, s.rate, s.height, s.read};
}

inline summary::LevelBuilder<streams::ColumnSource> memoryLevelBuilder(SummaryKind kind) {
    return [kind](const summary::Level<streams::ColumnSource> &below, int64_t requested) {
        // The factor between this level's span and the level below's, by integer division:
        // requested 256 over span 32 gives 8.
        const int64_t k = requested / below.span;
        // The whole level below is read from frame 0; memorySource clips the oversized count to
        // the frames it has.
        const streams::ReadResult all = below.source.read(0, streams::RenderMode::complete(), INT64_MAX / 4);
        std::vector<std::vector<double>> rows;
        if (all.count > 0) {
            // Row-major disassembly gives one vector per channel, and each is summarised on its
            // own.
            for (const auto &row : foundation::RealMatrix::disassembleVectors(all.data, foundation::StorageOrder::RowMajor)) {
                const std::vector<double> &v = *row;
                std::vector<double> out;
                // Steps k frames at a time; the last span may be short: 70 frames with k 8 give 9
                // values, the last from 6 frames.
                for (size_t at = 0; at < size_t(all.count); at += size_t(k)) {
                    const size_t end = std::min(size_t(all.count), at + size_t(k));
                    // Minimum and maximum start from the span's first frame; RMS sums squares from
                    // zero.
                    double acc = kind == SummaryKind::Rms ? 0.0 : v[at];
                    for (size_t j = at; j < end; ++j) {
                        if (kind == SummaryKind::Minimum) acc = std::min(acc, v[j]);
                        else if (kind == SummaryKind::Maximum) acc = std::max(acc, v[j]);
                        else acc += v[j] * v[j];
                    }
                    // RMS divides by the span's real length, so a short last span is not diluted
                    // by missing frames.
                    out.push_back(kind == SummaryKind::Rms ? std::sqrt(acc / double(end - at)) : acc);
                }
                rows.push_back(std::move(out));
            }
        } else {
            // With no frames below, one empty row per channel keeps the summary's height.
            rows.assign(size_t(below.source.height), {});
        }
        // The summary's rate is divided by k and its span multiplied by k: rate 48000 with k 8
        // gives 6000, span 32 gives 256.
        return std::pair{memorySource(std::move(rows), below.source.rate / double(k)), below.span * k};
    };
}

// The waveform's tower of one kind over the audio, spans 32, 256, 4096, 65536.
inline std::shared_ptr<summary::SummaryTower> waveformTower(const streams::RandomAccess &audio, SummaryKind kind) {
    const char *names[] = {"min", "max", "rms"};
    return summary::SummaryTower::make(std::string("wave-") + names[int(kind)],
                                       {{audio.rate, audio.height, summary::towerSourceOf(audio)}},
                                       {32, 256, 4096, 65536}, false, memoryLevelBuilder(kind));
}

}  // namespace rendertest
