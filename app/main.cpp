// Entry point of the back end: process set-up, then the server main, which
// never returns.
#include "foundation/ProcessValues.h"
#include "foundation/Simd.h"
#include "app/Server.h"
#include "app/StartUp.h"
#include "native/ks_native.h"

#include <string>
#include <vector>

int main(int argc, char **argv) {
    foundation::platformFlags();
    foundation::simd::level();  // an unknown KS_SIMD_MAX is reported now, not at the first kernel
    app::prepareProcess();
    foundation::fontFamily();
    app::serve(std::vector<std::string>(argv + 1, argv + argc));
}

// The server never plays to a sound device; should the device code ever ask
// for audio, playback ends at once.
extern "C" const double *ksaio_sample_callback(int, int, int, unsigned char *done) {
    *done = 1;
    return nullptr;
}
