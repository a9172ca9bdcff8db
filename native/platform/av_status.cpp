#include "native/platform/av_status.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace kestrum::platform {

std::string codestr(AvStatus status) {
    std::string text = std::to_string(status) + " (";
    uint32_t u = static_cast<uint32_t>(status);
    char c[4];
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        c[i] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
        if (c[i] < 0x20 || c[i] > 0x7E) printable = false;
    }
    if (printable) text.append(c, 4);
    return text + ")";
}

void quietFFmpegLog() {
    // FFmpeg writes its diagnostics to standard error; the layer reports every
    // failure through its status codes, so only fatal messages are kept.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace kestrum::platform
