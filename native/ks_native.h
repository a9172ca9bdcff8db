// The C interface of the native audio and signal library. Callers include this
// header only; each area of the interface is declared in its own header below.
#pragma once

#include "native/ks_audio.h"
#include "native/ks_device.h"
#include "native/ks_fft.h"
#include "native/ks_payload.h"
#include "native/ks_resample.h"
#include "native/ks_support.h"
#include "native/ks_vector.h"
