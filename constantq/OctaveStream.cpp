#include "constantq/OctaveStream.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace constantq {

OctaveStream::OctaveStream(std::shared_ptr<const CQKernel> kernel, const KernelProduct &product,
                           OctaveInputs &inputs, int64_t level, int64_t initialDrop)
    : kernel_(std::move(kernel)),
      product_(product),
      inputs_(inputs),
      level_(level),
      fft_(spectral::FFTHandle::create(kernel_->fftSize)),
      dropRemaining_(initialDrop),
      halfSpectrum_(product.binsRead() <= kernel_->fftSize / 2 + 1),
      frame_(size_t(kernel_->fftSize)),
      spectrum_(size_t(2 * kernel_->fftSize)),
      block_(size_t(2 * kernel_->rows())) {
    if (product.order() != ProductOrder::AtomColumns)
        throw foundation::Fail("Internal error: an octave stream needs its kernel product in atom order");
}

bool OctaveStream::advance() {
    const int64_t n = kernel_->fftSize;
    auto [frame, got] = inputs_.view(level_, position_, n);
    if (got <= 0) return false;
    if (got < n) {
        // A short frame is zero-padded.
        std::fill(std::copy_n(frame, got, frame_.begin()), frame_.end(), 0.0);
        frame = frame_.data();
    }
    // The spectrum of the frame (complete as far as the product reads it),
    // then the frame's frames released.
    if (halfSpectrum_)
        fft_.forwardInterleaved(frame, spectrum_.data());
    else
        fft_.forwardInterleavedComplete(frame, spectrum_.data());
    position_ = foundation::Checked::add(position_, kernel_->fftHop);
    inputs_.release(level_, position_);
    product_.apply(spectrum_.data(), block_.data());
    return true;
}

const double *OctaveStream::next() {
    const int64_t apf = kernel_->atomsPerFrame;
    for (;;) {
        // The counter runs from 1 to apf; apf starts a new block.
        const int64_t phase = atomCounter_ == apf ? 0 : atomCounter_;
        if (phase == 0 || !haveBlock_) {
            if (!advance()) {
                // A pending drop still counts down on each empty read.
                if (dropRemaining_ == 0) return nullptr;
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
        return block_.data() + phase * columnValues();
    }
}

}  // namespace constantq
