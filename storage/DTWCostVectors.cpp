/*
 * Keeps step codes and cost vectors in temporary backing files. DTWStepStore packs steps into
 * bytes in base 3 and gathers those bytes in an in-memory block. The block is appended to the
 * store's file each time it fills, and written bytes are read back a block at a time through a
 * one-block cache. DTWCostStore appends each cost vector at the end of its container's file and
 * returns a CostVector holding its element offset and length, which BackedVectorFn reads whole or
 * one value at a time. Both stores can cut their file to drop everything from a point onward, and
 * both close it when destroyed.
 */
#include "storage/DTWCostVectors.h"

#include "foundation/Failure.h"
#include "storage/BackingFileFn.h"
#include "storage/Checked.h"
#include "storage/StorageLog.h"

#include <algorithm>

namespace storage {

namespace {

// Bytes, stored as they are.
struct ByteElement {
    using Value = uint8_t;
    // One byte per element, stored as is, so element offsets are byte offsets and BackingFileFn
    // moves the bytes without encode or decode.
    static constexpr int64_t bytesPerElem = 1;
    static constexpr bool storedAsIs = true;
    static void encode(const Value &v, unsigned char *dst) { *dst = v; }
    static Value decode(const unsigned char *src) { return *src; }
};
using ByteBackingFileFn = BackingFileFn<ByteElement>;

// Cuts a store's file to `bytes`; a failure is logged and raised as it came
// (the cut writes the buffer first, which a full disk refuses).
void truncateStore(BackingFile &file, int64_t bytes) {
    try {
        file.truncate(bytes);
    } catch (const foundation::Failure &e) {
        const std::string text = foundation::describeFailure(e);
        logError(LogCategory::SignalBits, "BackedVectorFn.load: error in read: %1", [&] { return Args{text}; });
        throw;
    }
}

}  // namespace

DTWStepStore::DTWStepStore(const TempBackingFileFn::Dir &tempDir)
    : file_(FileBackedDTWCostVectorFn::newContainer(tempDir)) {
    // Reserving a whole block up front lets append grow block_ to blockBytes without reallocating.
    block_.reserve(static_cast<size_t>(blockBytes));
}

DTWStepStore::~DTWStepStore() { TempBackingFileFn::close(*file_); }

void DTWStepStore::writeBlock() {
    // An empty block writes nothing, so writes_ counts only real writes.
    if (block_.empty()) return;
    try {
        ByteBackingFileFn::write(file_->file(), written_, block_);
    } catch (const foundation::Fail &e) {
        logError(LogCategory::SignalBits, "FileBackedDTWCostVectorFn.fromVector: file I/O error: %1",
                 [&] { return Args{e.message()}; });
        throw;
    }
    // written_ advances only after a successful write, so after a failure block_ still holds the
    // bytes and written_ still marks where they belong.
    written_ += static_cast<int64_t>(block_.size());
    ++writes_;
    block_.clear();
}

void DTWStepStore::append(const uint8_t *steps, int64_t count) {
    // A partly packed byte is finished one step at a time first, so the bulk loop below always
    // starts on a byte boundary.
    for (; count > 0 && digits_ > 0; --count) append(*steps++);
    while (count >= stepsPerByte) {
        const int64_t held = static_cast<int64_t>(block_.size());
        // Packs as many whole bytes as the input holds, but no more than the block has room for,
        // so a block is written exactly when it is full and the loop goes on with an empty one.
        const int64_t bytes = std::min(count / stepsPerByte, blockBytes - held);
        block_.resize(static_cast<size_t>(held + bytes));
        uint8_t *out = block_.data() + held;
        // Each byte holds five steps as base-3 digits, first step least significant: steps 2, 1,
        // 0, 0, 1 give 2 + 3 + 0 + 0 + 81 = 86.
        for (int64_t b = 0; b < bytes; ++b, steps += stepsPerByte)
            out[b] = static_cast<uint8_t>(steps[0] + 3 * steps[1] + 9 * steps[2] + 27 * steps[3] + 81 * steps[4]);
        count -= bytes * stepsPerByte;
        if (held + bytes == blockBytes) writeBlock();
    }
    // The fewer than a byte's worth of steps left go through the one-step append and wait there
    // until later steps complete the byte.
    for (; count > 0; --count) append(*steps++);
}

uint8_t DTWStepStore::byteAt(int64_t b) {
    // Bytes not yet in the file are in the in-memory block, and the byte past the block is
    // pending_, the one still being packed.
    if (b >= written_) {
        const int64_t i = b - written_;
        return i < static_cast<int64_t>(block_.size()) ? block_[static_cast<size_t>(i)] : pending_;
    }
    // Reads go by whole blocks aligned to blockBytes; the last block in the file may be short,
    // which is why the read length takes the min with written_ - start.
    const int64_t start = b - b % blockBytes;
    // Once forgetFrom has cut the file, bytes from kept_ onward are gone and must not be read.
    if (kept_ >= 0 && b >= kept_) throw foundation::Fail("Internal error: a step was read after it was let go");
    // A byte in the cached block costs no read, so reads_ counts only file reads.
    if (start != cacheStart_) {
        foundation::Result<std::vector<uint8_t>> block =
            ByteBackingFileFn::readResult(file_->file(), start, std::min(blockBytes, written_ - start));
        if (!block) {
            logError(LogCategory::SignalBits, "BackedVectorFn.load: error in read: %1",
                     [&] { return Args{block.error()}; });
            foundation::raise(block.failure());
        }
        cache_ = std::move(block).value();
        cacheStart_ = start;
        ++reads_;
    }
    return cache_[static_cast<size_t>(b - start)];
}

void DTWStepStore::forgetFrom(int64_t index) {
    // Rounds up to the bytes holding the steps before index, then up to whole blocks, so blocks
    // below the cut stay whole. For example, index 12 with five steps a byte gives 3 bytes.
    const int64_t bytes = (index + stepsPerByte - 1) / stepsPerByte;
    const int64_t keep = (bytes + blockBytes - 1) / blockBytes * blockBytes;
    // The file only ever shrinks: nothing happens when keep is not below the earlier cut, or below
    // written_ when there was no cut.
    if (keep >= (kept_ >= 0 ? kept_ : written_)) return;
    truncateStore(file_->file(), keep);
    kept_ = keep;
}

int DTWStepStore::step(int64_t index) {
    if (index < 0 || index >= count()) throw foundation::SubscriptFailure();
    // Step index sits in byte index / stepsPerByte; its digit is taken by dividing by the entry of
    // powers for its position, then taking the result mod 3.
    const uint8_t byte = byteAt(index / stepsPerByte);
    return byte / powers[static_cast<size_t>(index % stepsPerByte)] % 3;
}

DTWCostStore::DTWCostStore(const TempBackingFileFn::Dir &tempDir)
    : container_(FileBackedDTWCostVectorFn::newContainer(tempDir)) {}

DTWCostStore::~DTWCostStore() { TempBackingFileFn::close(*container_); }

// Appends after everything already in the container. written_ counts bytes, while the returned
// vector locates its values by element offset.
CostVector DTWCostStore::store(std::span<const float> costs) {
    CostVector v = FileBackedDTWCostVectorFn::fromVector(container_, costs);
    written_ += static_cast<int64_t>(costs.size()) * FloatElement::bytesPerElem;
    ++writes_;
    return v;
}

std::vector<float> DTWCostStore::load(const CostVector &v) {
    std::vector<float> costs = BackedVectorFn::load(v);
    ++reads_;
    return costs;
}

// Cuts the file at v's first byte, dropping v and every vector stored after it; a cut at or past
// the end of the file is skipped.
void DTWCostStore::forgetFrom(const CostVector &v) {
    const int64_t bytes = detail::checkedMul(v.start(), FloatElement::bytesPerElem);
    if (bytes >= container_->file().extent) return;
    truncateStore(container_->file(), bytes);
}

CostVector CostVector::inMemory(std::vector<float> costs) {
    CostVector v;
    v.length_ = static_cast<int64_t>(costs.size());
    v.values_ = std::move(costs);
    return v;
}

// A backed vector keeps its element offset within the container's file and its own copy of the
// container handle, but none of the values.
CostVector CostVector::backed(int64_t length, int64_t start, CostContainer container) {
    CostVector v;
    v.length_ = length;
    v.start_ = start;
    v.container_ = std::move(container);
    return v;
}

int64_t CostVector::length() const { return length_; }

// Only a Fail is logged here; any other failure of creation passes through without a log line.
CostContainer FileBackedDTWCostVectorFn::newContainer(const TempBackingFileFn::Dir &tempDir) {
    try {
        return TempBackingFileFn::create(tempDir);
    } catch (const foundation::Fail &e) {
        logError(LogCategory::SignalBits, "FileBackedDTWCostVectorFn.newContainer: file I/O error: %1",
                 [&] { return Args{e.message()}; });
        throw;
    }
}

CostVector FileBackedDTWCostVectorFn::fromVector(const CostContainer &container, std::span<const float> costs) {
    BackingFile &file = container->file();
    // extent counts bytes, so the new vector starts just past the last element written: an extent
    // of 400 bytes with 4-byte elements gives start 100.
    const int64_t start = file.extent / FloatElement::bytesPerElem;
    try {
        FloatBackingFileFn::write(file, start, costs);
    } catch (const foundation::Fail &e) {
        logError(LogCategory::SignalBits, "FileBackedDTWCostVectorFn.fromVector: file I/O error: %1",
                 [&] { return Args{e.message()}; });
        throw;
    }
    return CostVector::backed(static_cast<int64_t>(costs.size()), start, container);
}

float BackedVectorFn::sub(const CostVector &v, int64_t i) {
    // The index is checked against length_ before any read, so a backed vector never reads another
    // vector's values. Each call reads one element from the file, with no cache.
    if (i < 0 || i >= v.length_) throw foundation::SubscriptFailure();
    if (!v.isBacked()) return v.values_[static_cast<size_t>(i)];
    const int64_t k = detail::checkedAdd(v.start_, i);
    foundation::Result<std::vector<float>> value = FloatBackingFileFn::readResult(v.container_->file(), k, 1);
    if (!value) {
        logError(LogCategory::SignalBits, "BackedVectorFn.sub: error in read: %1", [&] { return Args{value.error()}; });
        foundation::raise(value.failure());
    }
    return (*value)[0];
}

std::vector<float> BackedVectorFn::load(const CostVector &v) {
    // A vector held in memory returns a copy of its values without touching any file.
    if (!v.isBacked()) return v.values_;
    foundation::Result<std::vector<float>> values =
        FloatBackingFileFn::readResult(v.container_->file(), v.start_, v.length_);
    if (!values) {
        logError(LogCategory::SignalBits, "BackedVectorFn.load: error in read: %1",
                 [&] { return Args{values.error()}; });
        foundation::raise(values.failure());
    }
    return std::move(values).value();
}

}  // namespace storage
