#include "storage/DTWCostVectors.h"

#include "foundation/Failure.h"
#include "storage/BackingFileFn.h"
#include "storage/Checked.h"
#include "storage/StorageLog.h"

#include <algorithm>

namespace storage {

DTWCostStore::DTWCostStore(const TempBackingFileFn::Dir &tempDir)
    : container_(FileBackedDTWCostVectorFn::newContainer(tempDir)) {}

DTWCostStore::~DTWCostStore() { TempBackingFileFn::close(*container_); }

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

void DTWCostStore::forgetFrom(const CostVector &v) {
    const int64_t bytes = detail::checkedMul(v.start(), FloatElement::bytesPerElem);
    if (bytes >= container_->file().extent) return;
    try {
        container_->file().truncate(bytes);
    } catch (const foundation::Failure &e) {
        const std::string text = foundation::describeFailure(e);
        logError(LogCategory::SignalBits, "BackedVectorFn.load: error in read: %1", [&] { return Args{text}; });
        throw foundation::ClosedStreamFailure();
    }
}

CostVector CostVector::inMemory(std::vector<float> costs) {
    CostVector v;
    v.length_ = static_cast<int64_t>(costs.size());
    v.values_ = std::move(costs);
    return v;
}

CostVector CostVector::backed(int64_t length, int64_t start, CostContainer container) {
    CostVector v;
    v.length_ = length;
    v.start_ = start;
    v.container_ = std::move(container);
    return v;
}

int64_t CostVector::length() const { return length_; }

CostContainer FileBackedDTWCostVectorFn::newContainer(const TempBackingFileFn::Dir &tempDir) {
    try {
        return TempBackingFileFn::create(tempDir);
    } catch (const foundation::Fail &e) {
        logError(LogCategory::SignalBits, "FileBackedDTWCostVectorFn.newContainer: file I/O error: %1",
                 [&] { return Args{e.message()}; });
        throw foundation::Fail(e.message());
    }
}

CostVector FileBackedDTWCostVectorFn::fromVector(const CostContainer &container, std::span<const float> costs) {
    BackingFile &file = container->file();
    const int64_t start = file.extent / FloatElement::bytesPerElem;
    try {
        FloatBackingFileFn::write(file, start, costs);
    } catch (const foundation::Fail &e) {
        logError(LogCategory::SignalBits, "FileBackedDTWCostVectorFn.fromVector: file I/O error: %1",
                 [&] { return Args{e.message()}; });
        throw foundation::Fail(e.message());
    }
    return CostVector::backed(static_cast<int64_t>(costs.size()), start, container);
}

float BackedVectorFn::sub(const CostVector &v, int64_t i) {
    if (i < 0 || i >= v.length_) throw foundation::SubscriptFailure();
    if (!v.isBacked()) return v.values_[static_cast<size_t>(i)];
    const int64_t k = detail::checkedAdd(v.start_, i);
    ReadOutcome<float> outcome = FloatBackingFileFn::readResult(v.container_->file(), k, 1);
    if (!outcome.ok()) {
        logError(LogCategory::SignalBits, "BackedVectorFn.sub: error in read: %1", [&] { return Args{outcome.error}; });
        throw foundation::ClosedStreamFailure();
    }
    return (*outcome.values)[0];
}

std::vector<float> BackedVectorFn::load(const CostVector &v) {
    if (!v.isBacked()) return v.values_;
    ReadOutcome<float> outcome = FloatBackingFileFn::readResult(v.container_->file(), v.start_, v.length_);
    if (!outcome.ok()) {
        logError(LogCategory::SignalBits, "BackedVectorFn.load: error in read: %1", [&] { return Args{outcome.error}; });
        throw foundation::ClosedStreamFailure();
    }
    return std::move(*outcome.values);
}

}  // namespace storage
