// The FFT's C interface, on arrays of doubles. Offsets are added to the input
// arrays only; outputs start at their first element. For size n and h = n / 2,
// spectra hold h + 1 bins (2 (h + 1) values interleaved); the _complete forms
// fill all n bins (2n values) by conjugate symmetry. Transforms are unscaled:
// forward then inverse gives n times the input. A null handle writes
// "invalid fft object" to standard error and does nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_fft *FFTHandle;

// Any size n >= 0 (fastest for powers of two); null for a negative size.
FFTHandle ks_fft_new(int n);
void ks_fft_delete(FFTHandle h);  // null is ignored

void ks_fft_forward(FFTHandle h, const double *realIn, int offset, double *realOut, double *imagOut);
void ks_fft_forward_complete(FFTHandle h, const double *realIn, int offset, double *realOut, double *imagOut);
void ks_fft_forward_interleaved(FFTHandle h, const double *realIn, int offset, double *complexOut);
void ks_fft_forward_interleaved_complete(FFTHandle h, const double *realIn, int offset, double *complexOut);
void ks_fft_forward_magnitude(FFTHandle h, const double *realIn, int offset, double *magOut);
void ks_fft_forward_polar(FFTHandle h, const double *realIn, int offset, double *magOut, double *phaseOut);

void ks_fft_inverse(FFTHandle h, const double *realIn, int realOffset, const double *imagIn, int imagOffset,
                    double *realOut);
void ks_fft_inverse_interleaved(FFTHandle h, const double *complexIn, int offset, double *realOut);
void ks_fft_inverse_polar(FFTHandle h, const double *magIn, int magOffset, const double *phaseIn, int phaseOffset,
                          double *realOut);
// The inverse of ln(mag + 1e-6) with no imaginary part.
void ks_fft_inverse_cepstral(FFTHandle h, const double *magIn, int offset, double *cepOut);

#ifdef __cplusplus
}
#endif
