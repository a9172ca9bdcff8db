// The stores of the aligner's warping.
//
// DTWStepStore: steps of cells in the order they were appended, which of
// its three predecessors the back-track takes there (0, 1 or 2), five to a
// byte (base 3), in one temporary backing file. Appended a block at a time,
// read back a block at a time through a one-block cache: 0.2 bytes of disk
// a step and one system call per block either way. The warping keeps in it
// the steps of the last cells of every line.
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

class DTWStepStore {
public:
    static constexpr int64_t stepsPerByte = 5;
    static constexpr int64_t blockBytes = int64_t{1} << 18;

    // A new store in the temporary directory. A backing file that cannot be
    // created is logged and raised as newContainer does.
    explicit DTWStepStore(const TempBackingFileFn::Dir &tempDir);
    // Closes the store and removes its file.
    ~DTWStepStore();
    DTWStepStore(const DTWStepStore &) = delete;
    DTWStepStore &operator=(const DTWStepStore &) = delete;

    // Appends the step (0, 1 or 2) of the next cell; a full block is written
    // at once. A failed write is logged and raised as fromVector does.
    void append(int step) {
        pending_ = static_cast<uint8_t>(pending_ + step * powers[static_cast<size_t>(digits_)]);
        if (++digits_ < stepsPerByte) return;
        block_.push_back(pending_);
        pending_ = 0;
        digits_ = 0;
        if (static_cast<int64_t>(block_.size()) == blockBytes) writeBlock();
    }
    // Appends the steps of the next `count` cells, as append does one by one.
    void append(const uint8_t *steps, int64_t count);
    // The step of cell `index` (0 .. count() - 1). A failed read is logged
    // and its failure raised, as BackedVectorFn.load does.
    int step(int64_t index);
    // Steps from `index` on will not be read again: the file is cut to the
    // whole blocks before them. A failure (of the cut, or of the write of
    // the buffer before it) is logged and raised as it came.
    void forgetFrom(int64_t index);

    int64_t count() const { return (written_ + static_cast<int64_t>(block_.size())) * stepsPerByte + digits_; }
    // The bytes in the file, and the number of writes and reads made.
    int64_t bytesWritten() const { return written_; }
    int64_t writes() const { return writes_; }
    int64_t reads() const { return reads_; }
    const std::string &path() const { return file_->path(); }

private:
    static constexpr std::array<uint8_t, stepsPerByte> powers{1, 3, 9, 27, 81};
    void writeBlock();
    uint8_t byteAt(int64_t b);

    CostContainer file_;
    std::vector<uint8_t> block_;  // bytes not yet written
    uint8_t pending_ = 0;         // the steps of a byte not yet complete
    int64_t digits_ = 0;
    int64_t written_ = 0;
    int64_t kept_ = -1;           // the bytes left in the file once it is cut (-1: all)
    std::vector<uint8_t> cache_;  // the block read last
    int64_t cacheStart_ = -1;
    int64_t writes_ = 0, reads_ = 0;
};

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
    // where v begins. A failure is logged and raised as it came.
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
    // created or opened is logged as "newContainer: file I/O error" and its
    // failure raised again as it came, a general failure of its kind with the
    // open failure's text. The container is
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
    // file access then); a failed read is logged and its failure raised (a
    // general failure of kind FileReadFailed, with the read's text and the
    // system's code: a read of bytes a full disk kept out fails as that
    // write did).
    static float sub(const CostVector &v, int64_t i);
    // All elements of the vector; a failed read as for sub.
    static std::vector<float> load(const CostVector &v);
};

}  // namespace storage
