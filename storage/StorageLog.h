// How the storage layer writes its log lines. INFO lines are shown only when
// their category is enabled; WARNING and ERROR lines are shown whenever the
// level allows them, whatever LOGCATS says. Argument texts are built only when
// the line will be shown.
#pragma once

#include "foundation/Format.h"
#include "foundation/Log.h"

#include <cstdint>
#include <string>
#include <utility>

namespace storage {

using Args = foundation::LogArgs;
using foundation::LogCategory;

// Decimal text of an integer, negative numbers with "-".
inline std::string num(int64_t n) { return foundation::Format::integer(n); }

template <class MakeArgs>
void logInfo(LogCategory category, const char *format, MakeArgs &&makeArgs) {
    foundation::Log::info(category, format, std::forward<MakeArgs>(makeArgs));
}

template <class MakeArgs>
void logWarning(LogCategory category, const char *format, MakeArgs &&makeArgs) {
    (void)foundation::Log::isCategoryEnabled(category);
    foundation::Log::messageByLevel(foundation::LogLevel::Warning, category, format,
                                    std::forward<MakeArgs>(makeArgs));
}

template <class MakeArgs>
void logError(LogCategory category, const char *format, MakeArgs &&makeArgs) {
    (void)foundation::Log::isCategoryEnabled(category);
    foundation::Log::messageByLevel(foundation::LogLevel::Error, category, format,
                                    std::forward<MakeArgs>(makeArgs));
}

}  // namespace storage
