/*
 * Pulls one octave's frames from the shared OctaveInputs by absolute position, transforms them,
 * applies the atom-order kernel product and hands out the resulting block column by column. next
 * repeats turn; at each block boundary turn calls advance, tracks the atom phase and consumes the
 * initial drop before any column is handed out. When n + hop frames are available, advance
 * processes two overlapping frames together and keeps the second block pending, so blocks_ holds
 * two kernel blocks and spectra_ two spectra. Each frame is released from the inputs only after
 * its spectrum is made.
 */
#include "constantq/OctaveStream.h"

#include <algorithm>

#include "foundation/Failure.h"
#include "foundation/MathUtil.h"

namespace constantq {

OctaveStream::OctaveStream(std::shared_ptr<const CQKernel> kernel, const spectral::FFTHandle &fft,
                           const KernelProduct &product, OctaveInputs &inputs, int64_t level, int64_t initialDrop)
    : kernel_(std::move(kernel)),
      fft_(fft),
      product_(product),
      inputs_(inputs),
      level_(level),
      dropRemaining_(initialDrop),
      halfSpectrum_(product.binsRead() <= kernel_->fftSize / 2 + 1),
      frame_(size_t(kernel_->fftSize)),
      spectra_(size_t(2 * 2 * kernel_->fftSize)),
      blocks_(size_t(2 * 2 * kernel_->rows())) {
    if (product.order() != ProductOrder::AtomColumns)
        throw foundation::Fail("Internal error: an octave stream needs its kernel product in atom order");
}

void OctaveStream::transform(const double *frame, double *spectrum) const {
    if (halfSpectrum_)
        fft_.forwardInterleaved(frame, spectrum);
    else
        fft_.forwardInterleavedComplete(frame, spectrum);
}

bool OctaveStream::advance() {
    const int64_t values = 2 * kernel_->rows();
    // A pending second block is handed out without touching the inputs.
    if (pending_) {
        pending_ = false;
        block_ = blocks_.data() + values;
        return true;
    }
    const int64_t n = kernel_->fftSize, hop = kernel_->fftHop;
    // Asks for one hop more than a frame, so that a second whole frame can be made from the same
    // view.
    auto [frame, got] = inputs_.view(level_, position_, n + hop);
    // No frames at position_ means the level is exhausted.
    if (got <= 0) return false;
    block_ = blocks_.data();
    double *spectrumA = spectra_.data(), *spectrumB = spectrumA + 2 * n;
    if (got == n + hop) {
        // This frame and the next, both whole: their frames released once
        // transformed.
        transform(frame, spectrumA);
        transform(frame + hop, spectrumB);
        position_ = foundation::Checked::add(position_, 2 * hop);
        // Must come after both transforms: releasing may erase the frames that frame points into.
        inputs_.release(level_, position_);
        product_.applyPair(spectrumA, blocks_.data(), spectrumB, blocks_.data() + values);
        pending_ = true;
        return true;
    }
    // From n up to n + hop - 1 frames, a single whole frame is read in place; with n 1024 and got
    // 300, 300 samples are copied and 724 zeros follow.
    if (got < n) {
        // A short frame is zero-padded.
        std::fill(std::copy_n(frame, got, frame_.begin()), frame_.end(), 0.0);
        frame = frame_.data();
    }
    transform(frame, spectrumA);
    position_ = foundation::Checked::add(position_, hop);
    inputs_.release(level_, position_);
    product_.apply(spectrumA, blocks_.data());
    return true;
}

OctaveStream::Turn OctaveStream::turn() {
    const int64_t apf = kernel_->atomsPerFrame;
    // The counter runs from 1 to apf; apf starts a new block.
    const int64_t phase = atomCounter_ == apf ? 0 : atomCounter_;
    if (phase == 0 || !haveBlock_) {
        if (!advance()) {
            // A pending drop still counts down on each empty read.
            if (dropRemaining_ == 0) return Turn::End;
            dropRemaining_ = std::max<int64_t>(dropRemaining_ - 1, 0);
            return Turn::Dropped;
        }
        haveBlock_ = true;
    }
    atomCounter_ = phase + 1;
    if (dropRemaining_ != 0) {
        dropRemaining_ = std::max<int64_t>(dropRemaining_ - 1, 0);
        return Turn::Dropped;
    }
    // Phase 2 with 12 bins per octave starts 48 doubles into the block.
    atom_ = block_ + phase * columnValues();
    return Turn::Atom;
}

const double *OctaveStream::next() {
    for (;;) {
        switch (turn()) {
        case Turn::Atom: return atom_;
        case Turn::End: return nullptr;
        case Turn::Dropped: break;
        }
    }
}

bool OctaveStream::dropWithin(int64_t deadline, const foundation::ClockFn &clock) {
    // While atoms remain to be dropped a turn drops one: it never hands one out.
    while (dropRemaining_ != 0) {
        // The deadline is checked before each turn, so no turn starts once it has passed.
        if (clock() >= deadline) return false;
        turn();
    }
    return true;
}

}  // namespace constantq
