#include "constantq/OctaveStream.h"

#include <algorithm>

#include "constantq/KernelProduct.h"
#include "foundation/MathUtil.h"

namespace constantq {

OctaveStream::OctaveStream(std::shared_ptr<const CQKernel> kernel, std::optional<std::vector<KernelExtent>> extents,
                           OctaveInputs &inputs, int64_t level, int64_t initialDrop)
    : kernel_(std::move(kernel)),
      extents_(std::move(extents)),
      inputs_(inputs),
      level_(level),
      transform_(spectral::FFTHandle::create(kernel_->fftSize)),
      dropRemaining_(initialDrop) {}

bool OctaveStream::advance(std::vector<double> &block) {
    const int64_t n = kernel_->fftSize;
    frame_.resize(size_t(n));
    const int64_t got = inputs_.copy(level_, position_, n, frame_.data());
    if (got <= 0) return false;
    position_ = foundation::Checked::add(position_, kernel_->fftHop);
    inputs_.release(level_, position_);
    // The complete spectrum of the frame, zero-padded when short.
    const foundation::ComplexMatrix spectrum = transform_(spectral::Frame{{frame_.data()}, got});
    block.resize(size_t(2 * kernel_->rows()));
    applyKernel(foundation::ComplexMatrix::toInterleaved(spectrum)->data(), *kernel_, extents_, block.data());
    return true;
}

std::optional<AtomColumn> OctaveStream::next() {
    const int64_t apf = kernel_->atomsPerFrame;
    const int64_t bins = kernel_->binsPerOctave;
    for (;;) {
        const int64_t phase = atomCounter_ % apf;
        if (phase == 0 || !haveBlock_) {
            if (!advance(block_)) {
                // A pending drop still counts down on each empty read.
                if (dropRemaining_ == 0) return std::nullopt;
                dropRemaining_ = std::max<int64_t>(dropRemaining_ - 1, 0);
                continue;
            }
            haveBlock_ = true;
        }
        atomCounter_ = phase + 1;
        if (dropRemaining_ != 0) {
            dropRemaining_ = std::max<int64_t>(dropRemaining_ - 1, 0);
            continue;
        }
        AtomColumn column(size_t(2 * bins));
        for (int64_t b = 0; b < bins; ++b) {
            const size_t at = size_t(b * apf + (apf - 1 - phase));
            column[size_t(2 * b)] = block_[2 * at];
            column[size_t(2 * b + 1)] = block_[2 * at + 1];
        }
        return column;
    }
}

}  // namespace constantq
