/*
 * Implements the pool's cycle. take pops a recycled buffer under the mutex, and share wraps a
 * filled buffer so that its deleter hands it to giveBack, which keeps it when it fits. The deleter
 * holds only a weak pointer, so vectors still in use never keep the pool alive.
 */
#include "audiofile/RowPool.h"

#include <utility>

namespace audiofile {

std::shared_ptr<RowPool> RowPool::make(size_t keep, size_t largest) {
    return std::make_shared<RowPool>(keep, largest);
}

std::vector<double> RowPool::take(size_t n) {
    std::vector<double> v;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            v = std::move(free_.back());
            free_.pop_back();
        }
    }
    // clear keeps the recycled capacity, and reserve reallocates only when n exceeds it.
    v.clear();
    v.reserve(n);
    return v;
}

foundation::SharedVector<double> RowPool::share(std::vector<double> v) {
    std::weak_ptr<RowPool> pool = weak_from_this();
    return foundation::SharedVector<double>(new std::vector<double>(std::move(v)),
                                            [pool](const std::vector<double> *p) {
                                                // The deleter takes ownership back so the moved-from
                                                // shell is freed after giveBack has taken its
                                                // buffer; with the pool gone the whole vector is
                                                // simply freed.
                                                std::unique_ptr<std::vector<double>> owned(
                                                    const_cast<std::vector<double> *>(p));
                                                if (auto live = pool.lock()) live->giveBack(std::move(*owned));
                                            });
}

size_t RowPool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
}

void RowPool::giveBack(std::vector<double> &&v) {
    // Empty buffers are not kept, and oversized ones are dropped, so the pool holds at most keep
    // times largest values.
    if (v.capacity() == 0 || v.capacity() > largest_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(v));
}

}  // namespace audiofile
