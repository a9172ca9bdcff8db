// The store of the aligner's accumulated-cost vectors. Each finished vector is
// appended to one temporary backing file (the container) as 32-bit floats and
// represented by a small record {length, start, container}; costs are read
// back one at a time or a vector at a time. A cost vector may also be held in
// memory; both kinds answer the same element access.
#pragma once

#include "storage/TempBackingFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace storage {

using CostContainer = std::shared_ptr<TempBackingFile>;

class CostVector {
public:
    // A vector held in memory.
    static CostVector inMemory(std::vector<float> costs);
    // Elements start .. start + length - 1 of the container's file.
    static CostVector backed(int64_t length, int64_t start, CostContainer container);

    bool isBacked() const { return container_ != nullptr; }
    int64_t length() const;
    int64_t start() const { return start_; }

private:
    friend class BackedVectorFn;
    std::vector<float> values_;
    int64_t length_ = 0;
    int64_t start_ = 0;
    CostContainer container_;
};

class FileBackedDTWCostVectorFn {
public:
    // A new container in the temporary directory. A backing file that cannot be
    // created or opened is logged as "newContainer: file I/O error" and raised
    // as a general failure with the open failure's text. The container is
    // closed with TempBackingFileFn::close when the alignment ends (and by the
    // file-close callbacks at the end of the process otherwise).
    static CostContainer newContainer(const TempBackingFileFn::Dir &tempDir);

    // Appends the costs where the container's data ends and returns the record
    // standing for them. A failed write is logged and raised as a general
    // failure with the write's text.
    static CostVector fromVector(const CostContainer &container, std::span<const float> costs);
};

class BackedVectorFn {
public:
    // Element i of the vector: SubscriptFailure outside 0 .. length - 1 (no
    // file access then); ClosedStreamFailure after a logged read error.
    static float sub(const CostVector &v, int64_t i);
    // All elements of the vector; ClosedStreamFailure after a logged read error.
    static std::vector<float> load(const CostVector &v);
};

}  // namespace storage
