// One octave of a constant-Q stream. Its frame stage cuts the octave's input
// into frames of the kernel's fftSize samples, fftHop apart (the last ones
// zero-padded), transforms each to its complete spectrum and applies the
// kernel (one block of binsPerOctave x atomsPerFrame values per frame, in
// atom order). Its reshaping hands each block out as atomsPerFrame successive
// columns of binsPerOctave values, in time order, read where the product put
// them, after discarding the first `initialDrop` atoms.
#pragma once

#include "foundation/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "constantq/Kernel.h"
#include "constantq/KernelProduct.h"
#include "constantq/OctaveInputs.h"
#include "spectral/FFT.h"

namespace constantq {

class OctaveStream {
public:
    // Octave `level` of `inputs` through `fft` (of fftSize points) and
    // `product` (none of them owned, and shared by the octaves of a stream;
    // the product in atom order, else Fail "Internal error: ...").
    OctaveStream(std::shared_ptr<const CQKernel> kernel, const spectral::FFTHandle &fft,
                 const KernelProduct &product, OctaveInputs &inputs, int64_t level, int64_t initialDrop);

    // The next column (binsPerOctave complex values, interleaved:
    // columnValues() doubles), valid until next() is called again; null when
    // the frames are exhausted.
    const double *next();
    // Drops the atoms of the initial drop still to be dropped, as next()
    // would before its first column, until the clock reaches the deadline
    // (checked before each atom); true once none is left. The columns that
    // follow are the same either way.
    bool dropWithin(int64_t deadline, const foundation::ClockFn &clock);
    int64_t columnValues() const { return 2 * kernel_->binsPerOctave; }

    int64_t dropRemaining() const { return dropRemaining_; }
    int64_t atomCounter() const { return atomCounter_; }
    int64_t position() const { return position_; }

private:
    enum class Turn { Atom, Dropped, End };
    // One turn of the atom loop: an atom handed out (at atom_), one dropped
    // (or an empty read counted against the drop), or the end.
    Turn turn();
    // The next frame's kernel block (2 x rows values) at block_; false once
    // the input is exhausted and no buffered sample remains. Two whole
    // frames are transformed and multiplied together when the input holds
    // them, the second block kept for the next call.
    bool advance();
    // The spectrum of one frame of fftSize samples, complete as far as the
    // product reads it.
    void transform(const double *frame, double *spectrum) const;

    std::shared_ptr<const CQKernel> kernel_;
    const spectral::FFTHandle &fft_;
    const KernelProduct &product_;
    OctaveInputs &inputs_;
    int64_t level_;
    int64_t position_ = 0;  // input frames consumed by the frames transformed so far
    int64_t dropRemaining_;
    int64_t atomCounter_ = 0;
    bool haveBlock_ = false;
    // The product reads no bin above the half spectrum, so the transform's
    // mirrored half is not made.
    bool halfSpectrum_;
    // Reused for every frame: a short frame's samples (zero-padded), the
    // spectra and kernel blocks of two frames.
    std::vector<double> frame_, spectra_, blocks_;
    const double *block_ = nullptr;  // the block the columns are read from
    const double *atom_ = nullptr;   // the column the last turn handed out
    bool pending_ = false;           // the second block awaits its turn
};

}  // namespace constantq
