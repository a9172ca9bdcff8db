// The stores of the aligner's warping.
//
// DTWCostStore: an owner of one container of cost vectors (below) that
// counts its writes and reads and closes and removes its file when dropped.
// The warping keeps in it the costs of every K-th face.
//
// The cost vectors: each finished vector of accumulated costs appended to one
// temporary backing file (the container) as 32-bit floats and represented by
// a small record {length, start, container}; costs are read back one at a
// time or a vector at a time. A cost vector may also be held in memory; both
// kinds answer the same element access.
#pragma once

#include "storage/TempBackingFile.h"

#include <array>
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

// One container of cost vectors with a single owner.
class DTWCostStore {
public:
    // A new container in the temporary directory, made and failing as
    // FileBackedDTWCostVectorFn::newContainer does.
    explicit DTWCostStore(const TempBackingFileFn::Dir &tempDir);
    // Closes the container and removes its file.
    ~DTWCostStore();
    DTWCostStore(const DTWCostStore &) = delete;
    DTWCostStore &operator=(const DTWCostStore &) = delete;

    // Appends the costs, as FileBackedDTWCostVectorFn::fromVector does.
    CostVector store(std::span<const float> costs);
    // A stored vector read back whole, as BackedVectorFn::load does.
    std::vector<float> load(const CostVector &v);
    // Vectors stored from v on will not be read again: the file is cut
    // where v begins. A failure is logged and raised as a read's.
    void forgetFrom(const CostVector &v);

    // The bytes stored so far, those cut from the file included.
    int64_t bytesWritten() const { return written_; }
    int64_t writes() const { return writes_; }
    int64_t reads() const { return reads_; }
    const std::string &path() const { return container_->path(); }

private:
    CostContainer container_;
    int64_t written_ = 0, writes_ = 0, reads_ = 0;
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
